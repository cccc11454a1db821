#pragma once
// What the chat connection hands to the engine: one channel message, or one channel event. Neither is
// ever serialised or stored.
#include <cstdint>
#include <string>

namespace wavelark::twitch::irc {

struct IncomingChat {
  std::string user_id;  // empty when the line carries none
  std::string login;    // lower case
  std::string display_name;
  std::string text;
  bool is_mod = false;
  bool is_vip = false;
  bool is_subscriber = false;
  bool is_broadcaster = false;
  std::uint64_t bits = 0;
};

struct UserNoticeEvent {
  std::string kind;  // the automation trigger name, or Twitch's msg-id unchanged
  std::string login;
  std::string display_name;
  std::string system_msg;  // empty when the line carries none
};

}  // namespace wavelark::twitch::irc

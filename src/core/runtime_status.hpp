#pragma once
// The bot's live status as the front end shows it (payload of "status-changed", answer of "get_status").
#include <cstdint>
#include <optional>
#include <string>

namespace wavelark::core {

struct RuntimeStatus {
  bool connected = false;
  bool connecting = false;
  std::optional<std::string> bot_login;
  std::optional<std::string> channel;
  bool live = false;
  std::optional<std::string> last_error;
  std::uint64_t chat_lines = 0;
  bool setup_complete = false;
  bool ads_listening = false;
  std::optional<std::string> ads_error;
  // The bot runs (`connected` stays true) but its chat connection was lost and is being got back; lines
  // wait meanwhile.
  bool reconnecting = false;
};

// Compact JSON, eleven keys in field order, absent texts as null. Never read back.
std::string to_json(const RuntimeStatus& s);

}  // namespace wavelark::core

#pragma once
// Where Twitch lives: the real hosts by default; end-to-end runs point them at a fake Twitch through
// the environment. Every address must stay TLS (https, wss, or a TLS chat host).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wavelark::twitch {

struct Endpoints {
  std::string oauth_url = "https://id.twitch.tv/oauth2";  // + "/device", "/token", "/validate"
  std::string helix_url = "https://api.twitch.tv/helix";  // + "/users", "/streams", ...
  std::string irc_host = "irc.chat.twitch.tv";            // chat over TLS
  std::uint16_t irc_port = 6697;
  std::string eventsub_url = "wss://eventsub.wss.twitch.tv/ws";
  std::string gql_url = "https://gql.twitch.tv/gql";

  // The defaults with WAVELARK_TWITCH_OAUTH_URL, WAVELARK_TWITCH_HELIX_URL, WAVELARK_TWITCH_IRC
  // (host:port, or ircs://host:port), WAVELARK_TWITCH_EVENTSUB_URL and WAVELARK_TWITCH_GQL_URL applied.
  // An empty variable counts as unset; an address that is not TLS is an error naming the variable.
  static Result<Endpoints> from_env();
  // The same rules over any lookup (the environment in from_env).
  static Result<Endpoints> from(const std::function<std::optional<std::string>(std::string_view)>& lookup);
};

}  // namespace wavelark::twitch

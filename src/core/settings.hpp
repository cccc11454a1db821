#pragma once
// The settings as the front end edits them, and the two commands that read and write them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "core/app.hpp"

namespace wavelark::json_read {
template <class R>
struct Schema;
}

namespace wavelark::models {
std::string default_theme();  // "dark"
}

namespace wavelark::core {

struct AppSettings {
  std::string client_id;
  std::string channel;
  std::string bot_login;
  std::string account_mode;
  bool setup_complete = false;
  bool confirm_giveaway_entry = true;
  bool timers_live_only = false;
  std::string theme = "dark";
  bool stream_deck_control_enabled = false;
  std::uint16_t stream_deck_control_port = 1920;
  std::string stream_deck_token;
  bool streamer_ads_authorized = false;
  // Where the keychain stands: "checking" (no answer yet), "ready", or "failed" with `keychain_error`.
  // Written for the window; a save ignores both.
  std::string keychain = "ready";
  std::string keychain_error;
};

// The reader's field declaration (see db/json_read.hpp); found by argument-dependent lookup.
const json_read::Schema<AppSettings>& json_schema(std::type_identity<AppSettings>);

std::string to_json(const AppSettings& s);
// Reads the `settings` argument: seven required keys, five with defaults; the reader's error text names the key.
Result<AppSettings> app_settings_from_json(const nlohmann::json& value);

// Parses a stored port: optional leading "+", digits only, at most 65535. Nothing when it does not parse.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Never waits for the keychain (see App::keychain_view); `recheck_keychain` looks at it again after it failed.
Result<AppSettings> get_settings(App& app, bool recheck_keychain = false);
Status save_settings(App& app, const AppSettings& settings);

}  // namespace wavelark::core

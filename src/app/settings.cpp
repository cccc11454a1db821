/*
 * Moves the application settings between their database rows, the AppSettings record and JSON.
 * get_settings reads the rows under the database lock, lets it go, then asks the app whether the
 * ads tokens are present. save_settings writes the rows in one transaction and, once that
 * succeeds, passes the control settings to the running hub and the Stream Deck connection file.
 * Missing rows fall back to a default or to empty text, while a failed read ends the call with its
 * error.
 */
#include "app/settings.hpp"

#include <nlohmann/json.hpp>

#include "db/json_read.hpp"

#include "common/text.hpp"
#include "control/control_hub.hpp"
#include "streamdeck/connection_file.hpp"

namespace wavelark::models {
std::string default_theme() { return "dark"; }
}  // namespace wavelark::models

namespace wavelark::app {

// The one declaration of the record's keys: the reader of "save_settings" and the writer of "get_settings".
const db::json_read::Schema<AppSettings>& json_schema(std::type_identity<AppSettings>) {
  using db::json_read::defaulted;
  using db::json_read::field;
  static const db::json_read::Schema<AppSettings> schema{
      "AppSettings",
      AppSettings{.theme = models::default_theme()},
      {field<&AppSettings::client_id>("clientId"),
       field<&AppSettings::channel>("channel"),
       field<&AppSettings::bot_login>("botLogin"),
       field<&AppSettings::account_mode>("accountMode"),
       field<&AppSettings::setup_complete>("setupComplete"),
       field<&AppSettings::confirm_giveaway_entry>("confirmGiveawayEntry"),
       field<&AppSettings::timers_live_only>("timersLiveOnly"),
       field<&AppSettings::theme>("theme", defaulted),
       field<&AppSettings::stream_deck_control_enabled>("streamDeckControlEnabled", defaulted),
       field<&AppSettings::stream_deck_control_port>("streamDeckControlPort", defaulted),
       field<&AppSettings::stream_deck_token>("streamDeckToken", defaulted),
       field<&AppSettings::streamer_ads_authorized>("streamerAdsAuthorized", defaulted)}};
  return schema;
}

namespace {

constexpr std::uint16_t kDefaultControlPort = 1920;

const char* flag(bool on) { return on ? "1" : "0"; }

// A setting's stored text; empty when there is no row. A read failure ends get_settings.
Result<std::string> read_text(db::Connection& db, const char* key) {
  auto v = db::get_setting(db, key);
  if (!v) return fail(v.error());
  return v->value_or(std::string());
}

}  // namespace

// Reads a decimal port with at most one leading plus sign, so "+80" and "0080" both give 80. Empty
// text, a lone plus, any other character or a value above 65535 gives nullopt; 0 is accepted.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit so that long input cannot wrap: the value is at most 65535 before a
    // step, and 65535 * 10 + 9 = 655359 still fits 32 bits.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

namespace {
Result<AppSettings> read_stored_settings(App& app);
}  // namespace

std::string to_json(const AppSettings& s) { return db::json_read::write_compact(s); }

Result<AppSettings> app_settings_from_json(const nlohmann::json& value) {
  return db::json_read::read<AppSettings>(value);
}

Result<AppSettings> get_settings(App& app) {
  auto s = read_stored_settings(app);
  if (!s) return s;
  // After the database lock is let go: the keychain may take its time (a locked keyring's unlock prompt),
  // and chat, the scheduler and the control API must not wait for it.
  s->streamer_ads_authorized = app.ads_tokens_present();
  return s;
}

namespace {

// Holds the database lock until it returns, so get_settings can ask about the tokens without it.
// It leaves streamer_ads_authorized for get_settings to fill in.
Result<AppSettings> read_stored_settings(App& app) {
  auto state = app.state();
  auto db = state->db.lock();
  AppSettings s;
  struct TextField {
    const char* key;
    std::string* out;
  };
  // Read in the documented order; the first failed read is the answer.
  for (auto [key, out] : {TextField{"client_id", &s.client_id}, TextField{"channel", &s.channel},
                          TextField{"bot_login", &s.bot_login}}) {
    auto v = read_text(*db, key);
    if (!v) return fail(v.error());
    *out = std::move(*v);
  }
  auto mode = db::get_setting(*db, "account_mode");
  if (!mode) return fail(mode.error());
  // Only a missing row gives "streamer"; a stored value, even an empty one, is kept as it is.
  s.account_mode = mode->value_or("streamer");

  auto setup_complete = read_text(*db, "setup_complete");
  if (!setup_complete) return fail(setup_complete.error());
  s.setup_complete = *setup_complete == "1";
  auto confirm = db::get_setting(*db, "confirm_giveaway_entry");
  if (!confirm) return fail(confirm.error());
  // On unless the row is exactly "0", so a missing row means confirmation is required. The other
  // flags are the reverse: off unless the row is "1".
  s.confirm_giveaway_entry = !(*confirm && **confirm == "0");
  auto live_only = read_text(*db, "timers_live_only");
  if (!live_only) return fail(live_only.error());
  s.timers_live_only = *live_only == "1";
  auto theme = read_text(*db, "theme");
  if (!theme) return fail(theme.error());
  s.theme = (*theme == "dark" || *theme == "light") ? *theme : models::default_theme();
  auto enabled = read_text(*db, "stream_deck_control_enabled");
  if (!enabled) return fail(enabled.error());
  s.stream_deck_control_enabled = *enabled == "1";
  auto port = read_text(*db, "stream_deck_control_port");
  if (!port) return fail(port.error());
  // A missing row, text such as "abc" or a number such as 70000 gives 1920.
  s.stream_deck_control_port = parse_port(*port).value_or(kDefaultControlPort);
  auto token = read_text(*db, "stream_deck_token");
  if (!token) return fail(token.error());
  s.stream_deck_token = std::move(*token);
  return s;
}

}  // namespace

Status save_settings(App& app, const AppSettings& s) {
  auto state = app.state();
  {
    auto db = state->db.lock();
    // All or nothing: a save that fails half-way must not leave a mix of old and new settings.
    auto saved = db->transaction([&]() -> Status {
      // The rows can differ from the record passed in: channel and bot login are lowercased, a
      // theme other than "light" becomes "dark", and port 0 becomes 1920. streamer_ads_authorized
      // has no row, because get_settings works it out from the tokens.
      const std::pair<const char*, std::string> rows[] = {
          {"client_id", s.client_id},
          {"channel", text::to_lower(s.channel)},
          {"bot_login", text::to_lower(s.bot_login)},
          {"account_mode", s.account_mode},
          {"setup_complete", flag(s.setup_complete)},
          {"confirm_giveaway_entry", flag(s.confirm_giveaway_entry)},
          {"timers_live_only", flag(s.timers_live_only)},
          {"theme", s.theme == "light" ? "light" : "dark"},
          {"stream_deck_control_enabled", flag(s.stream_deck_control_enabled)},
          {"stream_deck_control_port",
           std::to_string(s.stream_deck_control_port == 0 ? kDefaultControlPort : s.stream_deck_control_port)},
      };
      for (const auto& [key, value] : rows)
        if (auto w = db::set_setting(*db, key, value); !w) return w;
      // An empty token means no change: the stored one stays, and the hub below keeps its own.
      if (!s.stream_deck_token.empty())
        if (auto w = db::set_setting(*db, "stream_deck_token", s.stream_deck_token); !w) return w;
      return {};
    });
    if (!saved) return saved;
  }

  // Reached only after the transaction succeeded and the lock was released, so a failed save
  // leaves the running hub as it was.
  auto& hub = *state->control;
  hub.set_enabled(s.stream_deck_control_enabled);
  if (!s.stream_deck_token.empty()) hub.set_token(s.stream_deck_token);
  if (s.stream_deck_control_enabled && streamdeck::is_installed()) {
    // Read back from the hub, since the record may carry no token while the hub already holds one.
    // The port written also comes from the hub, not from the record. A failed file write does not
    // fail the save, as the settings are already stored.
    const auto token = hub.token_snapshot();
    if (!token.empty()) (void)streamdeck::write_connection_file(hub.port(), token);
  }
  return {};
}

}  // namespace wavelark::app

/*
 * Loads the settings from the database for the front end and saves them back, with their JSON keys
 * declared once for both directions. get_settings reads the stored values under the database lock,
 * lets it go, and then fills in the keychain fields from the application's own view. save_settings
 * writes everything in one transaction; only after that does it pass the control switch and token
 * to the control hub and, where the Stream Deck plugin is installed, write the plugin's connection
 * file.
 */
#include "core/settings.hpp"

#include <nlohmann/json.hpp>

#include "common/json/json_read.hpp"

#include "common/text.hpp"
#include "core/control_hub.hpp"
#include "core/stored_settings.hpp"
#include "platform/streamdeck_plugin.hpp"

namespace wavelark::models {
std::string default_theme() { return "dark"; }
}  // namespace wavelark::models

namespace wavelark::core {

// The one declaration of the record's keys: the reader of "save_settings" and the writer of "get_settings".
const json_read::Schema<AppSettings>& json_schema(std::type_identity<AppSettings>) {
  using json_read::defaulted;
  using json_read::field;
  static const json_read::Schema<AppSettings> schema{
      "AppSettings",
      AppSettings{.theme = models::default_theme()},
      {field<&AppSettings::client_id>("clientId"), field<&AppSettings::channel>("channel"),
       field<&AppSettings::bot_login>("botLogin"), field<&AppSettings::account_mode>("accountMode"),
       field<&AppSettings::setup_complete>("setupComplete"),
       field<&AppSettings::confirm_giveaway_entry>("confirmGiveawayEntry"),
       field<&AppSettings::timers_live_only>("timersLiveOnly"), field<&AppSettings::theme>("theme", defaulted),
       field<&AppSettings::stream_deck_control_enabled>("streamDeckControlEnabled", defaulted),
       field<&AppSettings::stream_deck_control_port>("streamDeckControlPort", defaulted),
       field<&AppSettings::stream_deck_token>("streamDeckToken", defaulted),
       field<&AppSettings::streamer_ads_authorized>("streamerAdsAuthorized", defaulted),
       field<&AppSettings::keychain>("keychain", defaulted),
       field<&AppSettings::keychain_error>("keychainError", defaulted)}};
  return schema;
}

// "+1920" gives 1920 and "0" gives 0; an empty text, a lone "+", a second sign or a space gives
// nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit: value is at most 65535 before a step and so at most 655359 after
    // it, which 32 bits hold, however long the text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

namespace {
Result<AppSettings> read_stored_settings(App& app);
}  // namespace

std::string to_json(const AppSettings& s) { return json_read::write_compact(s); }

Result<AppSettings> app_settings_from_json(const nlohmann::json& value) { return json_read::read<AppSettings>(value); }

Result<AppSettings> get_settings(App& app, bool recheck_keychain) {
  auto s = read_stored_settings(app);
  if (!s) return s;
  // Never waits for the keychain (a locked keyring's prompt may stay open): the window paints with what is
  // known, says the keychain is being checked, and asks again on "keychain-changed".
  const auto keychain = app.keychain_view(recheck_keychain);
  using Phase = App::KeychainView::Phase;
  // Only a keychain that has answered counts: while it is being checked or has failed, this reads
  // false whatever ads_tokens says.
  s->streamer_ads_authorized = keychain.phase == Phase::ready && keychain.ads_tokens;
  s->keychain = keychain.phase == Phase::ready ? "ready" : keychain.phase == Phase::checking ? "checking" : "failed";
  s->keychain_error = keychain.error;
  return s;
}

namespace {

// One database lock covers all the reads, so no writer that takes that lock can change a setting
// between two of them. The keychain fields keep their defaults, for get_settings to fill in.
Result<AppSettings> read_stored_settings(App& app) {
  auto state = app.state();
  auto db = state->db.lock();
  AppSettings s;
  // Read in the documented order; the first failed read is the answer.
  for (auto [setting, out] : {std::pair{&settings::client_id, &s.client_id},
                              {&settings::channel, &s.channel},
                              {&settings::bot_login, &s.bot_login},
                              {&settings::account_mode, &s.account_mode}}) {
    auto v = read(*db, *setting);
    if (!v) return fail(v.error());
    *out = std::move(*v);
  }
  // The flags need a loop of their own because one braced list cannot mix their pair type with
  // that of the texts.
  for (auto [setting, out] : {std::pair{&settings::setup_complete, &s.setup_complete},
                              {&settings::confirm_giveaway_entry, &s.confirm_giveaway_entry},
                              {&settings::timers_live_only, &s.timers_live_only}}) {
    auto v = read(*db, *setting);
    if (!v) return fail(v.error());
    *out = *v;
  }
  auto theme = read(*db, settings::theme);
  if (!theme) return fail(theme.error());
  // An unknown stored theme is replaced by the default instead of failing the read.
  s.theme = (*theme == "dark" || *theme == "light") ? *theme : models::default_theme();
  auto enabled = read(*db, settings::control_enabled);
  if (!enabled) return fail(enabled.error());
  s.stream_deck_control_enabled = *enabled;
  auto port = read(*db, settings::control_port);
  if (!port) return fail(port.error());
  s.stream_deck_control_port = *port;
  auto token = read(*db, settings::control_token);
  if (!token) return fail(token.error());
  s.stream_deck_token = std::move(*token);
  return s;
}

}  // namespace

// streamer_ads_authorized is worked out on reading, so it is not written here.
Status save_settings(App& app, const AppSettings& s) {
  auto state = app.state();
  {
    auto db = state->db.lock();
    // All or nothing: a save that fails half-way must not leave a mix of old and new settings.
    auto saved = db->transaction([&]() -> Status {
      // The channel and the bot login are stored in lower case, so a channel passed as "MyChannel"
      // is read back as "mychannel".
      const std::pair<const TextSetting*, std::string> texts[] = {
          {&settings::client_id, s.client_id},
          {&settings::channel, text::to_lower(s.channel)},
          {&settings::bot_login, text::to_lower(s.bot_login)},
          {&settings::account_mode, s.account_mode},
      };
      for (const auto& [setting, value] : texts)
        if (auto w = write(*db, *setting, value); !w) return w;
      for (auto [setting, on] : {std::pair{&settings::setup_complete, s.setup_complete},
                                 {&settings::confirm_giveaway_entry, s.confirm_giveaway_entry},
                                 {&settings::timers_live_only, s.timers_live_only}})
        if (auto w = write(*db, *setting, on); !w) return w;
      if (auto w = write(*db, settings::theme, s.theme == "light" ? "light" : "dark"); !w) return w;
      if (auto w = write(*db, settings::control_enabled, s.stream_deck_control_enabled); !w) return w;
      // A port of 0 is not stored as such; the setting's own fallback takes its place.
      const auto port = s.stream_deck_control_port == 0 ? settings::control_port.missing : s.stream_deck_control_port;
      if (auto w = write(*db, settings::control_port, port); !w) return w;
      // An empty token leaves the stored one in place, so a save cannot erase it.
      if (!s.stream_deck_token.empty())
        if (auto w = write(*db, settings::control_token, s.stream_deck_token); !w) return w;
      return {};
    });
    if (!saved) return saved;
  }

  // Reached only once the transaction has succeeded and the database lock is released, so a failed
  // save leaves the hub as it was.
  auto& hub = *state->control;
  hub.set_enabled(s.stream_deck_control_enabled);
  if (!s.stream_deck_token.empty()) hub.set_token(s.stream_deck_token);
  if (s.stream_deck_control_enabled && platform::streamdeck::is_installed()) {
    // Asked from the hub because s may carry an empty token while the hub still holds one. The
    // file gets the hub's port too, and a failure to write it is ignored, as the settings are
    // already stored.
    const auto token = hub.token_snapshot();
    if (!token.empty()) (void)platform::streamdeck::write_connection_file(hub.port(), token);
  }
  return {};
}

}  // namespace wavelark::core

/*
 * Converts between the typed settings and the text rows of the settings table: each read turns
 * stored text into a string, flag or port, with a fallback, and each write turns the value back
 * into text.
 */
#include "core/stored_settings.hpp"

#include "core/settings.hpp"

namespace wavelark::core {

Result<std::string> read(db::Connection& db, const TextSetting& setting) {
  auto v = db::get_setting(db, setting.key);
  if (!v) return fail(v.error());
  // An empty stored text is returned as it is; only an absent row gives `missing`.
  return v->value_or(std::string(setting.missing));
}

Result<bool> read(db::Connection& db, const FlagSetting& setting) {
  auto v = db::get_setting(db, setting.key);
  if (!v) return fail(v.error());
  if (*v == "1") return true;
  if (*v == "0") return false;
  // Reached by an absent row and by text such as "true", which is neither "1" nor "0".
  return setting.missing;
}

Result<std::uint16_t> read(db::Connection& db, const PortSetting& setting) {
  auto v = db::get_setting(db, setting.key);
  if (!v) return fail(v.error());
  if (!*v || (*v)->empty()) return setting.missing;
  return parse_port(**v).value_or(setting.missing);
}

Status write(db::Connection& db, const TextSetting& setting, std::string_view value) {
  return db::set_setting(db, setting.key, std::string(value));
}

Status write(db::Connection& db, const FlagSetting& setting, bool on) {
  return db::set_setting(db, setting.key, on ? "1" : "0");
}

Status write(db::Connection& db, const PortSetting& setting, std::uint16_t port) {
  return db::set_setting(db, setting.key, std::to_string(port));
}

// Each value falls back on its own: an absent port row gives 1920 even beside a stored token.
std::shared_ptr<ControlHub> control_hub_from_settings(db::Connection& db) {
  return ControlHub::create(read_or_missing(db, settings::control_port), read_or_missing(db, settings::control_enabled),
                            read_or_missing(db, settings::control_token));
}

}  // namespace wavelark::core

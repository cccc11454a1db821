/*
 * Turns the records made for the front end into compact JSON. For most of them a json_schema
 * overload lists the fields with their keys, and to_json passes the record to write_compact, which
 * finds that overload through the record's namespace. The device-code answer builds its object by
 * hand instead. A new field in a record appears in the JSON only once it is listed here as well.
 */
#include "db/views.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/json/json_read.hpp"

namespace wavelark::models {

namespace jr = json_read;
using jr::field;

// Writer-only field declarations: nothing reads these records back, so they stay out of the header. They
// live in the records' own namespace for argument-dependent lookup.

const jr::Schema<ActiveGiveawayView>& json_schema(std::type_identity<ActiveGiveawayView>) {
  using V = ActiveGiveawayView;
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid. The order of the list is the order of the keys. The giveaway and the winners are
  // records themselves and are written by their own declarations.
  static const jr::Schema<V> s{
      "ActiveGiveawayView",
      V{},
      {field<&V::giveaway>("giveaway"), field<&V::run_id>("runId"), field<&V::status>("status"),
       field<&V::started_at>("startedAt"), field<&V::ends_at>("endsAt"), field<&V::entry_count>("entryCount"),
       field<&V::winners>("winners")}};
  return s;
}

// A flat form: title and prize stand next to giveawayId, where the active view nests the whole
// giveaway.
const jr::Schema<GiveawayRunHistory>& json_schema(std::type_identity<GiveawayRunHistory>) {
  using V = GiveawayRunHistory;
  static const jr::Schema<V> s{
      "GiveawayRunHistory",
      V{},
      {field<&V::run_id>("runId"), field<&V::giveaway_id>("giveawayId"), field<&V::title>("title"),
       field<&V::prize>("prize"), field<&V::started_at>("startedAt"), field<&V::ends_at>("endsAt"),
       field<&V::entry_count>("entryCount"), field<&V::winners>("winners")}};
  return s;
}

// The key is the quoted text, not the member's name: renaming display_name leaves the JSON alone,
// changing "displayName" alters what the front end receives.
const jr::Schema<TwitchUser>& json_schema(std::type_identity<TwitchUser>) {
  using V = TwitchUser;
  static const jr::Schema<V> s{
      "TwitchUser", V{}, {field<&V::id>("id"), field<&V::login>("login"), field<&V::display_name>("displayName")}};
  return s;
}

// error is null while the overlay runs; the key is still written.
const jr::Schema<OverlayInfo>& json_schema(std::type_identity<OverlayInfo>) {
  using V = OverlayInfo;
  static const jr::Schema<V> s{
      "OverlayInfo",
      V{},
      {field<&V::url>("url"), field<&V::port>("port"), field<&V::running>("running"), field<&V::error>("error")}};
  return s;
}

const jr::Schema<ImportResult>& json_schema(std::type_identity<ImportResult>) {
  using V = ImportResult;
  static const jr::Schema<V> s{
      "ImportResult",
      V{},
      {field<&V::imported_commands>("importedCommands"), field<&V::imported_timers>("importedTimers"),
       field<&V::imported_giveaways>("importedGiveaways"), field<&V::imported_automations>("importedAutomations"),
       field<&V::imported_variables>("importedVariables"), field<&V::skipped>("skipped")}};
  return s;
}

// Of the token only its presence is told, as the flag hasToken; the record has no member for its
// text.
const jr::Schema<StreamDeckStatus>& json_schema(std::type_identity<StreamDeckStatus>) {
  using V = StreamDeckStatus;
  static const jr::Schema<V> s{"StreamDeckStatus",
                               V{},
                               {field<&V::installed>("installed"), field<&V::install_path>("installPath"),
                                field<&V::control_enabled>("controlEnabled"), field<&V::control_port>("controlPort"),
                                field<&V::control_running>("controlRunning"), field<&V::has_token>("hasToken"),
                                field<&V::supported>("supported"), field<&V::message>("message")}};
  return s;
}

std::string to_json(const ActiveGiveawayView& v) { return jr::write_compact(v); }
// Uses the same field list as the plain view; an empty optional is written as null.
std::string to_json(const std::optional<ActiveGiveawayView>& v) { return jr::write_compact(v); }
std::string to_json(const GiveawayRunHistory& v) { return jr::write_compact(v); }
// Gives an array with one object per run, in the order of the list; an empty list gives [].
std::string to_json(const std::vector<GiveawayRunHistory>& list) { return jr::write_compact(list); }
std::string to_json(const TwitchUser& v) { return jr::write_compact(v); }
std::string to_json(const OverlayInfo& v) { return jr::write_compact(v); }
std::string to_json(const ImportResult& v) { return jr::write_compact(v); }
std::string to_json(const StreamDeckStatus& v) { return jr::write_compact(v); }

// Hand-written: the device code stays out of the form, and the interval is written as at least 1.
std::string to_json(const DeviceCodeResponse& v) {
  // ordered_json keeps the keys in the order they are added, while plain nlohmann::json would sort
  // them by name.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["userCode"] = v.user_code;
  j["verificationUri"] = v.verification_uri;
  // An interval of 0 is written as 1, and 5 stays 5. The template argument is spelled out because
  // std::max needs both values to have one type.
  j["interval"] = std::max<std::uint64_t>(v.interval, 1);
  j["expiresIn"] = v.expires_in;
  return jr::compact(j);
}

OverlayInfo overlay_info(std::uint16_t port, std::optional<std::string> failure) {
  // Only the presence of a failure counts: an empty text still means not running.
  const bool running = !failure.has_value();
  return OverlayInfo{"http://127.0.0.1:" + std::to_string(port) + "/", port, running, std::move(failure)};
}

}  // namespace wavelark::models

/*
 * Reads an export archive into lists of importable candidates and writes them as JSON. Commands,
 * timers and variables come from one list file each; automations are searched for in loosely
 * shaped alert documents, where a recursive walk finds alert settings, maps each alert name to a
 * trigger and takes its first usable message. One vector of rows is handed through that whole
 * walk, so the first alert found for a trigger wins. The helpers for ids, intervals and message
 * texts serve the import as well, and a change to them alters both sides together.
 */
#include "import/se_preview.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.hpp"
#include "db/storage.hpp"

namespace wavelark::import::se {

namespace jr = json_read;

// The argument carries no data; its type alone picks the overload. The schema is a function-local
// static, built on the first call, so the returned reference stays valid for later callers.
const jr::Schema<SeCommandPreview>& json_schema(std::type_identity<SeCommandPreview>) {
  static const jr::Schema<SeCommandPreview> schema{
      "SeCommandPreview",
      SeCommandPreview{},
      {jr::field<&SeCommandPreview::id>("id"), jr::field<&SeCommandPreview::name>("name"),
       jr::field<&SeCommandPreview::response>("response"), jr::field<&SeCommandPreview::enabled>("enabled")}};
  return schema;
}
const jr::Schema<SeTimerPreview>& json_schema(std::type_identity<SeTimerPreview>) {
  static const jr::Schema<SeTimerPreview> schema{
      "SeTimerPreview",
      SeTimerPreview{},
      {jr::field<&SeTimerPreview::id>("id"), jr::field<&SeTimerPreview::name>("name"),
       jr::field<&SeTimerPreview::message>("message"), jr::field<&SeTimerPreview::interval>("interval"),
       jr::field<&SeTimerPreview::enabled>("enabled")}};
  return schema;
}
const jr::Schema<SeVariablePreview>& json_schema(std::type_identity<SeVariablePreview>) {
  static const jr::Schema<SeVariablePreview> schema{
      "SeVariablePreview",
      SeVariablePreview{},
      {jr::field<&SeVariablePreview::id>("id"), jr::field<&SeVariablePreview::name>("name"),
       jr::field<&SeVariablePreview::value>("value")}};
  return schema;
}
// The keys "triggerType" and "actionPayload" are spelled unlike their members, so renaming a
// member leaves the JSON as it is, while changing a key changes what readers of the JSON receive.
const jr::Schema<SeAutomationPreview>& json_schema(std::type_identity<SeAutomationPreview>) {
  static const jr::Schema<SeAutomationPreview> schema{
      "SeAutomationPreview",
      SeAutomationPreview{},
      {jr::field<&SeAutomationPreview::id>("id"), jr::field<&SeAutomationPreview::name>("name"),
       jr::field<&SeAutomationPreview::trigger_type>("triggerType"),
       jr::field<&SeAutomationPreview::action_payload>("actionPayload"),
       jr::field<&SeAutomationPreview::enabled>("enabled")}};
  return schema;
}
const jr::Schema<SeImportPreview>& json_schema(std::type_identity<SeImportPreview>) {
  static const jr::Schema<SeImportPreview> schema{
      "SeImportPreview",
      SeImportPreview{},
      {jr::field<&SeImportPreview::commands>("commands"), jr::field<&SeImportPreview::timers>("timers"),
       jr::field<&SeImportPreview::variables>("variables"), jr::field<&SeImportPreview::automations>("automations")}};
  return schema;
}
std::string to_json(const SeImportPreview& preview) { return jr::write_compact(preview); }

namespace {

// Replaces in place and continues behind the inserted text. Without that jump, putting "${user}"
// for "{user}" would find "{user}" inside its own replacement and never end. `from` must not be
// empty, as an empty text is found at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Normalised alert names (lower case, no blanks, hyphens or underscores) and their triggers.
constexpr std::pair<std::string_view, std::string_view> kAlertNames[] = {
    {"sub", "subscribe"},
    {"subs", "subscribe"},
    {"gift", "subscribe"},
    {"resub", "subscribe"},
    {"gifted", "subscribe"},
    {"subgift", "subscribe"},
    {"subscriber", "subscribe"},
    {"subscribers", "subscribe"},
    {"resubscribe", "subscribe"},
    {"subscription", "subscribe"},
    {"subscriptions", "subscribe"},
    {"raid", "raid"},
    {"raids", "raid"},
    {"bits", "cheer"},
    {"cheer", "cheer"},
    {"cheers", "cheer"},
    {"cheerbits", "cheer"},
    {"live", "stream_online"},
    {"online", "stream_online"},
    {"golive", "stream_online"},
    {"streamonline", "stream_online"},
    {"liveannouncement", "stream_online"},
    {"offline", "stream_offline"},
    {"endstream", "stream_offline"},
    {"streamoffline", "stream_offline"},
    {"adstart", "ad_start"},
    {"adbreak", "ad_start"},
    {"commercial", "ad_start"},
    {"adbreakbegin", "ad_start"},
    {"commercialstart", "ad_start"},
    {"adend", "ad_end"},
    {"adbreakend", "ad_end"},
    {"commercialend", "ad_end"},
};

// The whole cleaned name must equal a table entry: "Sub-Gift" becomes "subgift" and gives
// "subscribe", while a name that merely contains an entry gives nothing. The returned view points
// into the constant table, so it outlives the local `key`.
std::optional<std::string_view> trigger_of(std::string_view alert_name) {
  std::string key = text::to_lower(alert_name);
  std::erase_if(key, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  for (const auto& [name, trigger] : kAlertNames)
    if (name == key) return trigger;
  return std::nullopt;
}

// Trims before testing, so a text of blanks counts as no message and the search for one goes on.
std::optional<std::string> usable(const std::string& s) {
  std::string t = text::trim(s);
  if (t.empty()) return std::nullopt;
  return normalize_se_message(t);
}

// Matches these exact lower-case spellings only; a value that is not an object gives false.
bool has_alert_key(const nlohmann::json& obj) {
  return obj.contains("subscriber") || obj.contains("raid") || obj.contains("cheer");
}

}  // namespace

// "{user}" has to come first in the list: were it handled after "{name}", the "${user}" just
// written for "{name}" would be matched again and become "$${user}". For the same reason a text is
// to pass through here only once.
std::string normalize_se_message(std::string_view text) {
  std::string out(text);
  for (std::string_view form : {"{user}", "{name}", "{username}", "$(user)", "$(name)"})
    replace_all(out, form, "${user}");
  return out;
}

// The result is at least 1. The enabled flags of the online and offline parts play no role: with
// intervals 0, 0 and 20 the result is 20 even if the offline part is off.
std::int64_t effective_interval(const SeTimer& timer) {
  if (timer.interval >= 1) return timer.interval;
  if (timer.online.interval >= 1) return timer.online.interval;
  if (timer.offline.interval >= 1) return timer.offline.interval;
  return 10;
}

// The name goes in as exported, not as the made-up label of a nameless timer. Timers without an id
// that share name and effective interval share the key, so ticking one selects them all.
std::string timer_key(const SeTimer& timer) {
  if (!timer.id.empty()) return timer.id;
  return timer.name + ":" + std::to_string(effective_interval(timer));
}

// The list is consulted only when the single message is blank: " Hi {name} ", "" and "Bye" then
// give "Hi ${user} | Bye". An empty result means no usable text; the timer itself is kept.
std::string se_timer_message(const SeTimer& timer) {
  if (auto m = usable(timer.message)) return *m;
  std::string out;
  for (const auto& message : timer.messages) {
    auto m = usable(message);
    if (!m) continue;
    if (!out.empty()) out += " | ";
    out += *m;
  }
  return out;
}

// Works by the type of the value: a string is tried directly, an array element by element, an
// object through its known keys. Numbers, booleans and null give nothing.
std::optional<std::string> first_message(const nlohmann::json& value) {
  if (value.is_string()) return usable(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& element : value) {
      if (element.is_string()) {
        if (auto m = usable(element.get_ref<const std::string&>())) return m;
      } else if (element.is_object()) {
        // Inside an array only string members of an object count; a list or object nested deeper
        // in an element is not followed.
        for (const char* key : {"message", "msg", "text", "reply"}) {
          auto it = element.find(key);
          if (it != element.end() && it->is_string())
            if (auto m = usable(it->get_ref<const std::string&>())) return m;
        }
      }
    }
    return std::nullopt;
  }
  if (value.is_object()) {
    // The order of this list decides, not the order in the export: with a blank "message" and
    // "text" set to "Hi", the result is "Hi". The recursion lets each key hold a string, a list or
    // another object.
    for (const char* key : {"message", "msg", "text", "reply", "messages"}) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      if (auto m = first_message(*it)) return m;
    }
  }
  return std::nullopt;
}

// The message is checked before the row is added, so an alert without one does not use up its
// trigger. If "resub" has no text and "sub" has "Thanks", the row is "se-alert:subscribe", named
// "SE sub".
void push_automation_preview(std::vector<SeAutomationPreview>& rows, std::string_view alert_name,
                             const nlohmann::json& settings, bool enabled) {
  const auto trigger = trigger_of(alert_name);
  if (!trigger) return;
  auto message = first_message(settings);
  if (!message) return;
  std::string id = "se-alert:" + std::string(*trigger);
  // The first row of a trigger stays even if it is disabled and the later one is enabled.
  if (std::any_of(rows.begin(), rows.end(), [&](const SeAutomationPreview& r) { return r.id == id; })) return;
  rows.push_back({std::move(id), "SE " + std::string(alert_name), std::string(*trigger), std::move(*message), enabled});
}

// Adds the alerts of a value itself before descending into nested ones, so for the same trigger
// the outer alert wins. Anything but an array or object ends the recursion.
void extract_automations_from_value(const nlohmann::json& value, std::vector<SeAutomationPreview>& rows) {
  if (value.is_array()) {
    for (const auto& element : value) extract_automations_from_value(element, rows);
    return;
  }
  if (!value.is_object()) return;

  std::string name;
  // The first of these keys that is present decides, whatever its type: with a number under
  // "type", the "name" is no longer looked at and `name` stays empty.
  for (const char* key : {"type", "name", "module"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_string()) name = text::to_lower(it->get_ref<const std::string&>());
    break;
  }
  auto holds_alert_keys = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_object() && has_alert_key(*it);
  };
  // One sign is enough: "alert" anywhere in the lower-cased name, a known alert key on the value
  // itself, or one inside its "options" or "config" object.
  const bool alert_settings = name.find("alert") != std::string::npos || has_alert_key(value) ||
                              holds_alert_keys("options") || holds_alert_keys("config");
  if (alert_settings) {
    // A missing or non-boolean "enabled" counts as on.
    auto own = value.find("enabled");
    const bool on = own == value.end() || !own->is_boolean() || own->get<bool>();
    // An outer "off" overrules the alert's own flag; an outer "on" leaves the choice to the alert,
    // which is on unless it says otherwise.
    auto flag_of = [on](const nlohmann::json& settings) {
      if (!on) return false;
      if (settings.is_boolean()) return settings.get<bool>();
      if (settings.is_object()) {
        auto e = settings.find("enabled");
        if (e != settings.end() && e->is_boolean()) return e->get<bool>();
      }
      return true;
    };
    bool any_container = false;
    // All containers present are read in this order, so "options" wins over "events" for the same
    // trigger. One object among them, even an empty one, means the value's own keys are not read
    // as alerts.
    for (const char* key : {"options", "config", "settings", "events"}) {
      auto it = value.find(key);
      if (it == value.end() || !it->is_object()) continue;
      any_container = true;
      // Keys come in ascending byte order, so between "sub" and "resub" in one container it is
      // "resub" that gives the row for "subscribe", provided it has a message.
      for (auto alert = it->begin(); alert != it->end(); ++alert)
        push_automation_preview(rows, alert.key(), alert.value(), flag_of(alert.value()));
    }
    // Without a container the alerts sit directly on the value, as in {"raid": {"message": "Hi"}}.
    if (!any_container) {
      static constexpr std::array<std::string_view, 6> kNotAlerts = {"id", "_id", "type", "name", "module", "enabled"};
      for (auto alert = value.begin(); alert != value.end(); ++alert) {
        if (std::find(kNotAlerts.begin(), kNotAlerts.end(), alert.key()) != kNotAlerts.end()) continue;
        push_automation_preview(rows, alert.key(), alert.value(), flag_of(alert.value()));
      }
    }
  }
  // Done whether or not the value held alert settings itself, so plain wrappers are passed
  // through. Alerts below any other key are not reached from here.
  for (const char* key : {"modules", "data", "items", "alerts", "chatAlerts", "chatalerts"}) {
    auto it = value.find(key);
    if (it != value.end()) extract_automations_from_value(*it, rows);
  }
}

// An alert document that yields no value is passed over, unlike a malformed list file, which ends
// the parse. All documents fill the same `rows`, which keeps triggers unique across the archive.
Result<std::vector<SeAutomationPreview>> parse_automations_from_archive(backup::ZipReader& archive) {
  auto texts = find_alert_documents(archive);
  if (!texts) return fail(texts.error());
  std::vector<SeAutomationPreview> rows;
  for (const auto& text : *texts)
    if (auto value = parse_alert_document(text)) extract_automations_from_value(*value, rows);
  return rows;
}

// A list file without text leaves its kind empty, while one that cannot be read or parsed fails
// the whole preview.
Result<SeImportPreview> parse_se_archive(backup::ZipReader& archive) {
  SeImportPreview preview;

  auto commands_text = read_zip_file(archive, "custom-commands.json");
  if (!commands_text) return fail(commands_text.error());
  if (*commands_text) {
    auto commands = read_commands(**commands_text);
    if (!commands) return fail(bad_export_file("custom-commands.json", "a list of commands", commands.error()));
    // `import_selected` repeats this choice of key and must change along with it. The reply is
    // shown as exported; its placeholders are converted only on import.
    for (auto& c : *commands)
      preview.commands.push_back({c.id.empty() ? c.command : c.id, c.command, c.reply, c.enabled});
  }

  auto timers_text = read_zip_file(archive, "timers.json");
  if (!timers_text) return fail(timers_text.error());
  if (*timers_text) {
    auto timers = read_timers(**timers_text);
    if (!timers) return fail(bad_export_file("timers.json", "a list of timers", timers.error()));
    for (const auto& t : *timers) {
      const auto interval = effective_interval(t);
      // The label "Timer 10" is for display only; the key is built from the unlabelled timer.
      preview.timers.push_back({timer_key(t), t.name.empty() ? "Timer " + std::to_string(interval) : t.name,
                                se_timer_message(t), interval, t.enabled});
    }
  }

  auto variables_text = read_zip_file(archive, "variables.json");
  if (!variables_text) return fail(variables_text.error());
  if (*variables_text) {
    auto variables = read_variables(**variables_text);
    if (!variables) return fail(bad_export_file("variables.json", "a list of variables", variables.error()));
    for (const auto& v : *variables) {
      std::string name = db::normalize_var_name(v.name);
      if (name.empty()) continue;
      // The row shows the normalised name, but the fallback key is the raw one, which is what the
      // import looks up.
      preview.variables.push_back({v.id.empty() ? v.name : v.id, std::move(name), v.value});
    }
  }

  auto automations = parse_automations_from_archive(archive);
  if (!automations) return fail(automations.error());
  preview.automations = std::move(*automations);

  // Tested last, because an archive that holds nothing but automations is still a usable export.
  if (preview.commands.empty() && preview.timers.empty() && preview.variables.empty() && preview.automations.empty())
    return fail(std::string(kNothingImportable));
  return preview;
}

Result<SeImportPreview> parse_se_zip(const std::filesystem::path& path) {
  auto archive = backup::ZipReader::open(path);
  if (!archive) return fail(archive.error());
  return parse_se_archive(*archive);
}

}  // namespace wavelark::import::se

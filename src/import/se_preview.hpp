#pragma once
// The preview of a StreamElements export: the candidates of each kind with the ids by which the user's
// choice comes back to the import, which derives the same ids with the same functions.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/zip_archive.hpp"
#include "common/result.hpp"
#include "import/se_format.hpp"

namespace wavelark::import::se {

struct SeCommandPreview {
  std::string id;
  std::string name;
  std::string response;
  bool enabled = false;
};

struct SeTimerPreview {
  std::string id;
  std::string name;
  std::string message;
  std::int64_t interval = 0;
  bool enabled = false;
};

struct SeVariablePreview {
  std::string id;
  std::string name;
  std::string value;
};

struct SeAutomationPreview {
  std::string id;  // "se-alert:" and the trigger type: one row per trigger at most
  std::string name;
  std::string trigger_type;
  std::string action_payload;
  bool enabled = false;
};

struct SeImportPreview {
  std::vector<SeCommandPreview> commands;
  std::vector<SeTimerPreview> timers;
  std::vector<SeVariablePreview> variables;
  std::vector<SeAutomationPreview> automations;
};

const json_read::Schema<SeCommandPreview>& json_schema(std::type_identity<SeCommandPreview>);
const json_read::Schema<SeTimerPreview>& json_schema(std::type_identity<SeTimerPreview>);
const json_read::Schema<SeVariablePreview>& json_schema(std::type_identity<SeVariablePreview>);
const json_read::Schema<SeAutomationPreview>& json_schema(std::type_identity<SeAutomationPreview>);
const json_read::Schema<SeImportPreview>& json_schema(std::type_identity<SeImportPreview>);
std::string to_json(const SeImportPreview& preview);

inline constexpr std::string_view kNothingImportable =
    "Nothing importable found. Use an exported StreamElements ZIP with commands/, timers/, and/or variables/.";

// "{user}", "{name}", "{username}", "$(user)", "$(name)" become "${user}", one after the other.
std::string normalize_se_message(std::string_view text);
// The timer's interval, else its online interval, else its offline one (each when at least 1), else 10.
std::int64_t effective_interval(const SeTimer& timer);
// The selection key: `_id`, else the name, a colon and the effective interval ("Greeting:15", ":10").
std::string timer_key(const SeTimer& timer);
// The trimmed message, normalised; else the non-blank trimmed `messages`, normalised, joined by " | ".
std::string se_timer_message(const SeTimer& timer);
// The first usable message text in a value, normalised.
std::optional<std::string> first_message(const nlohmann::json& value);
// Appends the row of one alert when its name maps to a trigger that has no row yet and it has a message.
void push_automation_preview(std::vector<SeAutomationPreview>& rows, std::string_view alert_name,
                             const nlohmann::json& settings, bool enabled);
// Walks a value for alert settings (object keys in ascending byte order) and appends their rows.
void extract_automations_from_value(const nlohmann::json& value, std::vector<SeAutomationPreview>& rows);
// The rows of every alert and module document of the archive, earlier documents winning.
Result<std::vector<SeAutomationPreview>> parse_automations_from_archive(backup::ZipReader& archive);

// The preview of an open archive / of the archive at `path`; kNothingImportable when all four lists
// come out empty.
Result<SeImportPreview> parse_se_archive(backup::ZipReader& archive);
Result<SeImportPreview> parse_se_zip(const std::filesystem::path& path);

}  // namespace wavelark::import::se

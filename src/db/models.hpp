#pragma once
// The user's records: plain values, one field per database column, with exactly one JSON form each
// (camelCase keys in field order). The same form serves command arguments and results, the backup file and
// the winners column of giveaway runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace wavelark::json_read {
template <class R>
struct Schema;
}

namespace wavelark::models {

struct ChatCommand {
  std::string id;
  std::string name;
  std::string aliases;  // further command words, comma-separated
  std::string response;
  bool enabled = false;
  std::string permission;
  std::int64_t global_cooldown = 0;
  std::int64_t user_cooldown = 0;
  std::optional<std::string> media_id;

  bool operator==(const ChatCommand&) const = default;
};

struct ChatTimer {
  std::string id;
  std::string name;
  std::string message;
  std::int64_t interval_mins = 0;
  std::int64_t min_chat_lines = 0;
  bool enabled = false;
  bool live_only = false;

  bool operator==(const ChatTimer&) const = default;
};

struct Giveaway {
  std::string id;
  std::string title;
  std::string prize;
  std::string entry_command;
  std::string draw_command;
  std::optional<std::int64_t> duration_mins;  // none: the run ends only by a draw or a stop
  std::int64_t winner_count = 0;
  std::string eligibility;
  bool exclude_mods = false;
  bool confirm_entry = false;
  std::string announce_template;
  bool enabled = false;

  bool operator==(const Giveaway&) const = default;
};

struct Automation {
  std::string id;
  std::string name;
  std::string trigger_type;
  std::string action_type;
  std::string action_payload;
  bool enabled = false;
  std::int64_t cooldown_secs = 0;

  bool operator==(const Automation&) const = default;
};

struct CustomVariable {
  std::string id;
  std::string name;
  std::string value;

  bool operator==(const CustomVariable&) const = default;
};

// The values given here are what the JSON reader fills in for a missing key. The tolerance's 64 differs
// from the column default 48 on purpose: rows stored before the chroma columns existed read as 48.
struct MediaClip {
  std::string id;
  std::string name;
  std::string media_type;
  std::string file_name;
  std::int64_t duration_ms = 0;
  std::int64_t volume = 0;
  std::int64_t overlay_x = 4;
  std::int64_t overlay_y = 2;
  std::int64_t overlay_w = 8;
  std::int64_t overlay_h = 5;
  bool always_show = false;
  std::string chroma_key;
  std::int64_t chroma_tolerance = 64;

  bool operator==(const MediaClip&) const = default;
};

struct GiveawayWinner {
  std::string user_id;
  std::string login;

  bool operator==(const GiveawayWinner&) const = default;
};

// Field declarations (see db/json_read.hpp); found by argument-dependent lookup, so a record can be a
// field of another reader's record (a backup file's lists, for instance).
const json_read::Schema<ChatCommand>& json_schema(std::type_identity<ChatCommand>);
const json_read::Schema<ChatTimer>& json_schema(std::type_identity<ChatTimer>);
const json_read::Schema<Giveaway>& json_schema(std::type_identity<Giveaway>);
const json_read::Schema<Automation>& json_schema(std::type_identity<Automation>);
const json_read::Schema<CustomVariable>& json_schema(std::type_identity<CustomVariable>);
const json_read::Schema<MediaClip>& json_schema(std::type_identity<MediaClip>);
const json_read::Schema<GiveawayWinner>& json_schema(std::type_identity<GiveawayWinner>);

// Readers, for the seven records above (R is one of them).
// From a parsed value: an object (unknown keys skipped) or the array form (values in field order).
template <class R>
Result<R> from_json(const nlohmann::json& value);
// From JSON text: the same rules, a key given twice is refused, and errors end with " at line L column C".
template <class R>
Result<R> from_json_text(std::string_view text);
// Lists of records: the first failing element fails the list.
template <class R>
Result<std::vector<R>> list_from_json(const nlohmann::json& value);
template <class R>
Result<std::vector<R>> list_from_json_text(std::string_view text);

// Compact writers: keys in field order, no whitespace, absent optional values as null.
std::string to_json(const ChatCommand& r);
std::string to_json(const ChatTimer& r);
std::string to_json(const Giveaway& r);
std::string to_json(const Automation& r);
std::string to_json(const CustomVariable& r);
std::string to_json(const MediaClip& r);
std::string to_json(const GiveawayWinner& r);
std::string to_json(const std::vector<ChatCommand>& list);
std::string to_json(const std::vector<ChatTimer>& list);
std::string to_json(const std::vector<Giveaway>& list);
std::string to_json(const std::vector<Automation>& list);
std::string to_json(const std::vector<CustomVariable>& list);
std::string to_json(const std::vector<MediaClip>& list);
std::string to_json(const std::vector<GiveawayWinner>& list);

// The same forms as JSON values, for embedding in larger documents (views, the backup file).
nlohmann::ordered_json to_json_value(const ChatCommand& r);
nlohmann::ordered_json to_json_value(const ChatTimer& r);
nlohmann::ordered_json to_json_value(const Giveaway& r);
nlohmann::ordered_json to_json_value(const Automation& r);
nlohmann::ordered_json to_json_value(const CustomVariable& r);
nlohmann::ordered_json to_json_value(const MediaClip& r);
nlohmann::ordered_json to_json_value(const GiveawayWinner& r);
nlohmann::ordered_json to_json_value(const std::vector<GiveawayWinner>& list);

}  // namespace wavelark::models

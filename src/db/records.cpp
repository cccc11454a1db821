/*
 * Declares how the six stored record types map to their tables, and what each must go through
 * before it is written. Every record_table() overload builds its declaration once, in a
 * function-local static, and hands out a reference that stays valid until the program exits. Code
 * elsewhere reaches a declaration through table_of<R>(), then uses its columns for SQL and JSON
 * alike. The prepare functions change the record in place, so what is stored can differ from what
 * was passed in, and a failure from one of them refuses the write.
 */
#include "db/records.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "db/storage.hpp"

namespace wavelark::db {
namespace {

using json_read::defaulted;
using models::Automation;
using models::ChatCommand;
using models::ChatTimer;
using models::CustomVariable;
using models::Giveaway;
using models::MediaClip;

Status prepare_command(ChatCommand& c) {
  c.name = normalize_command_name(c.name);
  // "!" alone, or nothing, would be stored as a command no chat message can ever trigger.
  if (c.name.empty()) return fail(std::string(kEmptyCommandName));
  // A whitespace-only media id counts as none. The column codec then binds none as the empty text,
  // and reads the empty text back as none.
  if (c.media_id && text::is_blank(*c.media_id)) c.media_id.reset();
  return {};
}

// Only the two command words are touched and no record is refused, so a command that comes out
// empty is still stored.
Status prepare_giveaway(Giveaway& g) {
  g.entry_command = normalize_cmd(g.entry_command);
  g.draw_command = normalize_cmd(g.draw_command);
  return {};
}

Status prepare_variable(CustomVariable& v) {
  v.name = normalize_var_name(v.name);
  // Tested after normalising, so a name of which nothing is left is refused as well.
  if (v.name.empty()) return fail("Variable name is required");
  return {};
}

// True for empty text too, so the caller has to check the length itself.
bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "#RRGGBB" in capitals from six or three hexadecimal digits after any number of "#"; empty otherwise.
std::string chroma_key(std::string_view raw) {
  // This string must outlive v, which is only a view into it.
  const std::string trimmed = text::trim(raw);
  std::string_view v = trimmed;
  while (!v.empty() && v.front() == '#') v.remove_prefix(1);
  // Text such as "###" is empty by now and passes this test; the length checks below turn it away.
  if (!all_hex(v)) return {};
  std::string out = "#";
  if (v.size() == 6) {
    for (char c : v) out += upper_ascii(c);
  } else if (v.size() == 3) {
    // The short form doubles each digit: "#0f8" becomes "#00FF88".
    for (char c : v) out.append(2, upper_ascii(c));
  } else {
    return {};
  }
  return out;
}

// Only an empty name refuses a clip. Numbers out of range are pulled to the nearest allowed value
// and an unusable colour is dropped, both without an error.
Status prepare_clip(MediaClip& c) {
  c.name = text::trim(c.name);
  if (c.name.empty()) return fail("Media name is required");
  c.volume = std::clamp<std::int64_t>(c.volume, 0, 100);
  // Only a lower bound: 200 becomes 500, while a long duration stays as given.
  c.duration_ms = std::max<std::int64_t>(c.duration_ms, 500);
  // The overlay is kept inside a grid 16 wide and 9 high. Size has to be settled before position,
  // because the largest x and y depend on it: width 8 with x 12 gives x 8, and width 20 becomes
  // 16, which leaves only x 0. With the width still at 20 the upper bound would be -4, below the
  // lower one, and std::clamp is undefined for such bounds.
  c.overlay_w = std::clamp<std::int64_t>(c.overlay_w, 1, 16);
  c.overlay_h = std::clamp<std::int64_t>(c.overlay_h, 1, 9);
  c.overlay_x = std::clamp<std::int64_t>(c.overlay_x, 0, 16 - c.overlay_w);
  c.overlay_y = std::clamp<std::int64_t>(c.overlay_y, 0, 9 - c.overlay_h);
  if (c.media_type != "image") c.always_show = false;
  // The types are compared exactly, so "Image" with a capital counts as neither an image nor a
  // visual clip.
  if (c.media_type == "image" || c.media_type == "video" || c.media_type == "gif") {
    // A key that is not three or six hexadecimal digits becomes empty here, and the clip is still
    // stored.
    c.chroma_key = chroma_key(c.chroma_key);
    c.chroma_tolerance = std::clamp<std::int64_t>(c.chroma_tolerance, 0, 120);
  } else {
    // Other media types lose whatever chroma settings they came with; 64 is the same value a new
    // MediaClip starts with.
    c.chroma_key.clear();
    c.chroma_tolerance = 64;
  }
  return {};
}

}  // namespace

const RecordTable<ChatCommand>& record_table(std::type_identity<ChatCommand>) {
  // The id column must stay first, since RecordTable::key() takes the first column as the key. The
  // order of the rest is also the order of the JSON keys and of the array form.
  static const RecordTable<ChatCommand> t{
      "commands",
      "ChatCommand",
      {"list_commands", "upsert_command", "delete_command", "cmd"},
      {column<&ChatCommand::id>("id", "id"), column<&ChatCommand::name>("name", "name"),
       column<&ChatCommand::aliases>("aliases", "aliases"), column<&ChatCommand::response>("response", "response"),
       column<&ChatCommand::enabled>("enabled", "enabled"),
       column<&ChatCommand::permission>("permission", "permission"),
       column<&ChatCommand::global_cooldown>("global_cooldown", "globalCooldown"),
       column<&ChatCommand::user_cooldown>("user_cooldown", "userCooldown"),
       // The array form may stop before the clip (eight values).
       column<&ChatCommand::media_id>("media_id", "mediaId", {.presence = defaulted})},
      "name",
      prepare_command};
  return t;
}

const RecordTable<ChatTimer>& record_table(std::type_identity<ChatTimer>) {
  // With no prepare function given, the pointer stays null and no step here adjusts or limits a
  // timer's values.
  static const RecordTable<ChatTimer> t{
      "timers",
      "ChatTimer",
      {"list_timers", "upsert_timer", "delete_timer", "timer"},
      {column<&ChatTimer::id>("id", "id"), column<&ChatTimer::name>("name", "name"),
       column<&ChatTimer::message>("message", "message"),
       column<&ChatTimer::interval_mins>("interval_mins", "intervalMins"),
       column<&ChatTimer::min_chat_lines>("min_chat_lines", "minChatLines"),
       column<&ChatTimer::enabled>("enabled", "enabled"), column<&ChatTimer::live_only>("live_only", "liveOnly")},
      "name"};
  // The timer's timer_state row stays on delete.
  return t;
}

const RecordTable<Giveaway>& record_table(std::type_identity<Giveaway>) {
  // A duration of none is bound as an optional integer, so it stays distinct from 0, unlike
  // optional text, where none and empty are one.
  static const RecordTable<Giveaway> t{
      "giveaways",
      "Giveaway",
      {"list_giveaways", "upsert_giveaway", "delete_giveaway", "gw"},
      {column<&Giveaway::id>("id", "id"), column<&Giveaway::title>("title", "title"),
       column<&Giveaway::prize>("prize", "prize"), column<&Giveaway::entry_command>("entry_command", "entryCommand"),
       column<&Giveaway::draw_command>("draw_command", "drawCommand"),
       column<&Giveaway::duration_mins>("duration_mins", "durationMins"),
       column<&Giveaway::winner_count>("winner_count", "winnerCount"),
       column<&Giveaway::eligibility>("eligibility", "eligibility"),
       column<&Giveaway::exclude_mods>("exclude_mods", "excludeMods"),
       column<&Giveaway::confirm_entry>("confirm_entry", "confirmEntry"),
       column<&Giveaway::announce_template>("announce_template", "announceTemplate"),
       column<&Giveaway::enabled>("enabled", "enabled")},
      "title",
      prepare_giveaway,
      // Entries, then runs: runs refer to the giveaway by a foreign key.
      {"DELETE FROM giveaway_entries WHERE run_id IN (SELECT id FROM giveaway_runs WHERE giveaway_id = ?1)",
       "DELETE FROM giveaway_runs WHERE giveaway_id = ?1"}};
  return t;
}

const RecordTable<Automation>& record_table(std::type_identity<Automation>) {
  // Like timers, automations have neither a prepare step nor clean-up statements for deletion.
  static const RecordTable<Automation> t{
      "automations",
      "Automation",
      {"list_automations", "upsert_automation", "delete_automation", "auto"},
      {column<&Automation::id>("id", "id"), column<&Automation::name>("name", "name"),
       column<&Automation::trigger_type>("trigger_type", "triggerType"),
       column<&Automation::action_type>("action_type", "actionType"),
       column<&Automation::action_payload>("action_payload", "actionPayload"),
       column<&Automation::enabled>("enabled", "enabled"),
       column<&Automation::cooldown_secs>("cooldown_secs", "cooldownSecs")},
      "name"};
  return t;
}

const RecordTable<CustomVariable>& record_table(std::type_identity<CustomVariable>) {
  // No clean-up on delete is declared, so removing a variable changes no other table through this
  // declaration.
  static const RecordTable<CustomVariable> t{
      "variables",
      "CustomVariable",
      {"list_variables", "upsert_variable", "delete_variable", "var"},
      {column<&CustomVariable::id>("id", "id"), column<&CustomVariable::name>("name", "name"),
       column<&CustomVariable::value>("value", "value")},
      "name",
      prepare_variable};
  return t;
}

// The fallbacks are the column defaults, for rows stored before the columns existed (so the tolerance
// reads 48 there, while a clip written without one gets 64). overlay_position is never written: new rows
// keep 'center'.
const RecordTable<MediaClip>& record_table(std::type_identity<MediaClip>) {
  // A fallback is SQL text placed inside COALESCE: a NULL overlay_x is read through
  // COALESCE(overlay_x, 4). That is why the empty chroma key is written as two quote characters,
  // since an empty fallback would mean no COALESCE at all. always_show reads any non-zero integer
  // as true, whereas the other boolean columns accept only 1, so a stored 2 is true here and false
  // there.
  static const RecordTable<MediaClip> t{
      "media_clips",
      "MediaClip",
      {"list_media", "upsert_media", "delete_media", "clip"},
      {column<&MediaClip::id>("id", "id"), column<&MediaClip::name>("name", "name"),
       column<&MediaClip::media_type>("media_type", "mediaType"),
       column<&MediaClip::file_name>("file_name", "fileName"),
       column<&MediaClip::duration_ms>("duration_ms", "durationMs"), column<&MediaClip::volume>("volume", "volume"),
       column<&MediaClip::overlay_x>("overlay_x", "overlayX", {.presence = defaulted, .fallback = "4"}),
       column<&MediaClip::overlay_y>("overlay_y", "overlayY", {.presence = defaulted, .fallback = "2"}),
       column<&MediaClip::overlay_w>("overlay_w", "overlayW", {.presence = defaulted, .fallback = "8"}),
       column<&MediaClip::overlay_h>("overlay_h", "overlayH", {.presence = defaulted, .fallback = "5"}),
       column<&MediaClip::always_show>("always_show", "alwaysShow",
                                       {.presence = defaulted, .fallback = "0", .truth = Truth::non_zero}),
       column<&MediaClip::chroma_key>("chroma_key", "chromaKey", {.presence = defaulted, .fallback = "''"}),
       column<&MediaClip::chroma_tolerance>("chroma_tolerance", "chromaTolerance",
                                            {.presence = defaulted, .fallback = "48"})},
      "name",
      prepare_clip,
      // Commands that named the clip keep no media id (stored as the empty text).
      {"UPDATE commands SET media_id = '' WHERE media_id = ?1"}};
  return t;
}

}  // namespace wavelark::db

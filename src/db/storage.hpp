#pragma once
// Storage of the user's records. Every function takes the open connection, which the caller holds locked
// for the whole call; nothing is cached, every call prepares its statements afresh. Failures are SQLite's
// own text (a UNIQUE-constraint message, for instance), or a text naming the column whose stored value does
// not convert. Lists are ordered by name (giveaways by title) with SQLite's COLLATE NOCASE, which folds the
// case of ASCII letters only; callers rely on that order (first matching command, variables, timers).
//
// Upserts: an empty id gets a new UUID v4; a known id replaces every column of its row. The result is the
// record as written, with its prepared fields. Changes of several statements run in one transaction (a
// savepoint inside a caller's transaction): they are done completely or not at all.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/connection.hpp"
#include "db/models.hpp"

namespace wavelark::db {

// The four operations of every record type R of db/records.hpp, driven by its table declaration.
template <class R>
Result<std::vector<R>> list_records(Connection& db);
// No record when the id has no row.
template <class R>
Result<std::optional<R>> get_record(Connection& db, std::string_view id);
// The record's own preparation (see each type below) runs first; its refusal stores nothing.
template <class R>
Result<R> upsert_record(Connection& db, R record);
// Rows of other tables that refer to the record go with it, all or nothing.
template <class R>
Status delete_record(Connection& db, std::string_view id);
// One row of the type's SELECT (columns in field order, NULLs of older rows replaced by their fallbacks).
template <class R>
Result<R> read_record_row(const Statement& row);

inline Result<std::vector<models::ChatCommand>> list_commands(Connection& db) {
  return list_records<models::ChatCommand>(db);
}
inline constexpr std::string_view kEmptyCommandName =
    "A command needs a name: type the word viewers write after “!”, for example “discord”.";
// The name is trimmed, stripped of every leading "!" and lower-cased; a name left empty is refused with
// kEmptyCommandName and nothing is stored. A blank media id is stored as the empty text and returned as none.
inline Result<models::ChatCommand> upsert_command(Connection& db, models::ChatCommand cmd) {
  return upsert_record(db, std::move(cmd));
}
inline Status delete_command(Connection& db, std::string_view id) { return delete_record<models::ChatCommand>(db, id); }

inline Result<std::vector<models::ChatTimer>> list_timers(Connection& db) {
  return list_records<models::ChatTimer>(db);
}
inline Result<models::ChatTimer> upsert_timer(Connection& db, models::ChatTimer timer) {
  return upsert_record(db, std::move(timer));
}
// The timer's timer_state row stays.
inline Status delete_timer(Connection& db, std::string_view id) { return delete_record<models::ChatTimer>(db, id); }

inline Result<std::vector<models::Giveaway>> list_giveaways(Connection& db) {
  return list_records<models::Giveaway>(db);
}
// Entry and draw commands go through normalize_cmd.
inline Result<models::Giveaway> upsert_giveaway(Connection& db, models::Giveaway gw) {
  return upsert_record(db, std::move(gw));
}
// Deletes the entries of the giveaway's runs, its runs and the giveaway, all or nothing.
inline Status delete_giveaway(Connection& db, std::string_view id) { return delete_record<models::Giveaway>(db, id); }

inline Result<std::vector<models::Automation>> list_automations(Connection& db) {
  return list_records<models::Automation>(db);
}
inline Result<models::Automation> upsert_automation(Connection& db, models::Automation automation) {
  return upsert_record(db, std::move(automation));
}
inline Status delete_automation(Connection& db, std::string_view id) {
  return delete_record<models::Automation>(db, id);
}

inline Result<std::vector<models::CustomVariable>> list_variables(Connection& db) {
  return list_records<models::CustomVariable>(db);
}
// The name goes through normalize_var_name; an empty result fails with "Variable name is required".
inline Result<models::CustomVariable> upsert_variable(Connection& db, models::CustomVariable var) {
  return upsert_record(db, std::move(var));
}
inline Status delete_variable(Connection& db, std::string_view id) {
  return delete_record<models::CustomVariable>(db, id);
}

// The one query by which clips are read: thirteen columns in field order, NULLs of older rows replaced by
// their fallbacks (chroma tolerance 48, the column default); the text the clip's table declaration gives.
// Callers append their own clause.
inline constexpr std::string_view MEDIA_SELECT =
    "SELECT id, name, media_type, file_name, duration_ms, volume, COALESCE(overlay_x, 4), COALESCE(overlay_y, 2), "
    "COALESCE(overlay_w, 8), COALESCE(overlay_h, 5), COALESCE(always_show, 0), COALESCE(chroma_key, ''), "
    "COALESCE(chroma_tolerance, 48) FROM media_clips";

// One row of MEDIA_SELECT as a clip (always_show: any non-zero value); no clamping.
inline Result<models::MediaClip> row_to_media(const Statement& row) { return read_record_row<models::MediaClip>(row); }
inline Result<std::vector<models::MediaClip>> list_media(Connection& db) { return list_records<models::MediaClip>(db); }
// No clip when the id has no row.
inline Result<std::optional<models::MediaClip>> get_media(Connection& db, std::string_view id) {
  return get_record<models::MediaClip>(db, id);
}
// Name trimmed ("Media name is required" when empty), volume 0..100, duration at least 500, the cell kept
// on the 16 x 9 grid, always_show only for images, chroma key normalised for images, videos and GIFs
// (tolerance 0..120) and cleared for everything else (tolerance 64).
inline Result<models::MediaClip> upsert_media(Connection& db, models::MediaClip clip) {
  return upsert_record(db, std::move(clip));
}
// Deletes the clip and clears the media id of the commands that named it, all or nothing. Returns the clip
// as it was (none when the id had no row). The media file is the caller's business.
Result<std::optional<models::MediaClip>> delete_media(Connection& db, std::string_view id);

// The SELECT of a record type without a clause (MEDIA_SELECT for clips).
template <class R>
const std::string& select_sql();

// Empties the tables of every record type and every table of kNonRecordTables (settings included), all
// or nothing; the tables stay.
Status factory_reset(Connection& db);

// The word of a chat command as stored: trimmed, every leading "!" dropped, lower-cased. May come out empty.
std::string normalize_command_name(std::string_view text);
// Giveaway entry and draw commands: trimmed, lower-cased, "!" put in front unless empty or already there.
std::string normalize_cmd(std::string_view text);
// Variable names: trimmed, every leading "${", every trailing "}" and every leading "$" removed, trimmed
// again, lower-cased. May come out empty.
std::string normalize_var_name(std::string_view text);

}  // namespace wavelark::db

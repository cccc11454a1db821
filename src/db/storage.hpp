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

Result<std::vector<models::ChatCommand>> list_commands(Connection& db);
inline constexpr std::string_view kEmptyCommandName =
    "A command needs a name: type the word viewers write after “!”, for example “discord”.";
// The name is trimmed, stripped of every leading "!" and lower-cased; a name left empty is refused with
// kEmptyCommandName and nothing is stored. A blank media id is stored as the empty text and returned as none.
Result<models::ChatCommand> upsert_command(Connection& db, models::ChatCommand cmd);
Status delete_command(Connection& db, std::string_view id);

Result<std::vector<models::ChatTimer>> list_timers(Connection& db);
Result<models::ChatTimer> upsert_timer(Connection& db, models::ChatTimer timer);
// The timer's timer_state row stays.
Status delete_timer(Connection& db, std::string_view id);

Result<std::vector<models::Giveaway>> list_giveaways(Connection& db);
// Entry and draw commands go through normalize_cmd.
Result<models::Giveaway> upsert_giveaway(Connection& db, models::Giveaway gw);
// Deletes the entries of the giveaway's runs, its runs and the giveaway, all or nothing.
Status delete_giveaway(Connection& db, std::string_view id);

Result<std::vector<models::Automation>> list_automations(Connection& db);
Result<models::Automation> upsert_automation(Connection& db, models::Automation automation);
Status delete_automation(Connection& db, std::string_view id);

Result<std::vector<models::CustomVariable>> list_variables(Connection& db);
// The name goes through normalize_var_name; an empty result fails with "Variable name is required".
Result<models::CustomVariable> upsert_variable(Connection& db, models::CustomVariable var);
Status delete_variable(Connection& db, std::string_view id);

// The one query by which clips are read: thirteen columns, NULLs of older rows replaced by their fallbacks
// (chroma tolerance 48, the column default). Callers append their own clause.
inline constexpr std::string_view MEDIA_SELECT =
    "SELECT id, name, media_type, file_name, duration_ms, volume, COALESCE(always_show, 0), "
    "COALESCE(overlay_x, 4), COALESCE(overlay_y, 2), COALESCE(overlay_w, 8), COALESCE(overlay_h, 5), "
    "COALESCE(chroma_key, ''), COALESCE(chroma_tolerance, 48) FROM media_clips";

// One row of MEDIA_SELECT as a clip (always_show: any non-zero value); no clamping.
Result<models::MediaClip> row_to_media(const Statement& row);
Result<std::vector<models::MediaClip>> list_media(Connection& db);
// No clip when the id has no row.
Result<std::optional<models::MediaClip>> get_media(Connection& db, std::string_view id);
// Name trimmed ("Media name is required" when empty), volume 0..100, duration at least 500, the cell kept
// on the 16 x 9 grid, always_show only for images, chroma key normalised for images, videos and GIFs
// (tolerance 0..120) and cleared for everything else (tolerance 64).
Result<models::MediaClip> upsert_media(Connection& db, models::MediaClip clip);
// Deletes the clip and clears the media id of the commands that named it, all or nothing. Returns the clip
// as it was (none when the id had no row). The media file is the caller's business.
Result<std::optional<models::MediaClip>> delete_media(Connection& db, std::string_view id);

// Empties all ten tables (settings included), all or nothing; the tables stay.
Status factory_reset(Connection& db);

// The word of a chat command as stored: trimmed, every leading "!" dropped, lower-cased. May come out empty.
std::string normalize_command_name(std::string_view text);
// Giveaway entry and draw commands: trimmed, lower-cased, "!" put in front unless empty or already there.
std::string normalize_cmd(std::string_view text);
// Variable names: trimmed, every leading "${", every trailing "}" and every leading "$" removed, trimmed
// again, lower-cased. May come out empty.
std::string normalize_var_name(std::string_view text);

}  // namespace wavelark::db

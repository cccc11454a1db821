/*
 * Holds the SQL that builds the SQLite database and the one function that runs it, in three steps:
 * create missing tables, add missing columns, convert old overlay positions. The database itself
 * shows what is left to do: an existing table is skipped, an existing column is refused, a clip
 * already moved no longer matches. The order matters, because the columns need their tables and
 * the conversion reads and writes the added overlay columns. A new column for an existing table
 * belongs in the list of ALTER statements, since the CREATE text does not change a table that is
 * already there.
 */
#include "db/schema.hpp"

namespace wavelark::db {
namespace {

// IF NOT EXISTS compares names only, so a column added just here reaches new databases alone.
// commands.media_id is not in this text: even a new database gets it from the first ALTER
// statement below. The key (run_id, user_id) of giveaway_entries allows a user one entry per run.
// Neither giveaway_entries nor timer_state declares a reference, so SQLite does not tie their rows
// to a run or timer.
constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS commands (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  aliases TEXT NOT NULL DEFAULT '',
  response TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  permission TEXT NOT NULL DEFAULT 'everyone',
  global_cooldown INTEGER NOT NULL DEFAULT 5,
  user_cooldown INTEGER NOT NULL DEFAULT 15
);
CREATE TABLE IF NOT EXISTS timers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  message TEXT NOT NULL,
  interval_mins INTEGER NOT NULL DEFAULT 10,
  min_chat_lines INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  live_only INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS giveaways (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  prize TEXT NOT NULL DEFAULT '',
  entry_command TEXT NOT NULL,
  draw_command TEXT NOT NULL DEFAULT '!pickwinner',
  duration_mins INTEGER,
  winner_count INTEGER NOT NULL DEFAULT 1,
  eligibility TEXT NOT NULL DEFAULT 'everyone',
  exclude_mods INTEGER NOT NULL DEFAULT 0,
  confirm_entry INTEGER NOT NULL DEFAULT 0,
  announce_template TEXT NOT NULL DEFAULT '🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)',
  enabled INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS giveaway_runs (
  id TEXT PRIMARY KEY,
  giveaway_id TEXT NOT NULL REFERENCES giveaways(id),
  status TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ends_at TEXT,
  winners_json TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE IF NOT EXISTS giveaway_entries (
  run_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  login TEXT NOT NULL,
  entered_at TEXT NOT NULL,
  PRIMARY KEY (run_id, user_id)
);
CREATE TABLE IF NOT EXISTS automations (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  trigger_type TEXT NOT NULL,
  action_type TEXT NOT NULL,
  action_payload TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  cooldown_secs INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS timer_state (
  timer_id TEXT PRIMARY KEY,
  last_fired_at TEXT,
  lines_at_fire INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS variables (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  value TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS media_clips (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  media_type TEXT NOT NULL,
  file_name TEXT NOT NULL,
  duration_ms INTEGER NOT NULL DEFAULT 5000,
  volume INTEGER NOT NULL DEFAULT 80,
  overlay_position TEXT NOT NULL DEFAULT 'center',
  always_show INTEGER NOT NULL DEFAULT 0,
  overlay_x INTEGER NOT NULL DEFAULT 4,
  overlay_y INTEGER NOT NULL DEFAULT 2,
  overlay_w INTEGER NOT NULL DEFAULT 8,
  overlay_h INTEGER NOT NULL DEFAULT 5,
  chroma_key TEXT NOT NULL DEFAULT '',
  chroma_tolerance INTEGER NOT NULL DEFAULT 48
);
)sql";

// Columns that older databases lack; on a current one SQLite reports a duplicate column, which is fine.
constexpr const char* kAddedColumns[] = {
    "ALTER TABLE commands ADD COLUMN media_id TEXT",
    "ALTER TABLE media_clips ADD COLUMN overlay_position TEXT NOT NULL DEFAULT 'center'",
    "ALTER TABLE media_clips ADD COLUMN always_show INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE media_clips ADD COLUMN overlay_x INTEGER NOT NULL DEFAULT 4",
    "ALTER TABLE media_clips ADD COLUMN overlay_y INTEGER NOT NULL DEFAULT 2",
    "ALTER TABLE media_clips ADD COLUMN overlay_w INTEGER NOT NULL DEFAULT 8",
    "ALTER TABLE media_clips ADD COLUMN overlay_h INTEGER NOT NULL DEFAULT 5",
    "ALTER TABLE media_clips ADD COLUMN chroma_key TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE media_clips ADD COLUMN chroma_tolerance INTEGER NOT NULL DEFAULT 48",
};

// Old named positions become grid cells, but only on rows still on the default grid 4, 2, 8, 5.
constexpr const char* kNamedPositions = R"sql(
UPDATE media_clips SET overlay_x = 0, overlay_y = 0, overlay_w = 5, overlay_h = 3 WHERE overlay_position = 'top-left' AND overlay_x = 4 AND overlay_y = 2 AND overlay_w = 8 AND overlay_h = 5;
UPDATE media_clips SET overlay_x = 5, overlay_y = 0, overlay_w = 6, overlay_h = 3 WHERE overlay_position = 'top' AND overlay_x = 4 AND overlay_y = 2 AND overlay_w = 8 AND overlay_h = 5;
UPDATE media_clips SET overlay_x = 11, overlay_y = 0, overlay_w = 5, overlay_h = 3 WHERE overlay_position = 'top-right' AND overlay_x = 4 AND overlay_y = 2 AND overlay_w = 8 AND overlay_h = 5;
UPDATE media_clips SET overlay_x = 0, overlay_y = 3, overlay_w = 5, overlay_h = 3 WHERE overlay_position = 'left' AND overlay_x = 4 AND overlay_y = 2 AND overlay_w = 8 AND overlay_h = 5;
UPDATE media_clips SET overlay_x = 11, overlay_y = 3, overlay_w = 5, overlay_h = 3 WHERE overlay_position = 'right' AND overlay_x = 4 AND overlay_y = 2 AND overlay_w = 8 AND overlay_h = 5;
UPDATE media_clips SET overlay_x = 0, overlay_y = 6, overlay_w = 5, overlay_h = 3 WHERE overlay_position = 'bottom-left' AND overlay_x = 4 AND overlay_y = 2 AND overlay_w = 8 AND overlay_h = 5;
UPDATE media_clips SET overlay_x = 5, overlay_y = 6, overlay_w = 6, overlay_h = 3 WHERE overlay_position = 'bottom' AND overlay_x = 4 AND overlay_y = 2 AND overlay_w = 8 AND overlay_h = 5;
UPDATE media_clips SET overlay_x = 11, overlay_y = 6, overlay_w = 5, overlay_h = 3 WHERE overlay_position = 'bottom-right' AND overlay_x = 4 AND overlay_y = 2 AND overlay_w = 8 AND overlay_h = 5;
)sql";

}  // namespace

// Example: a 'top-right' clip from a database without the grid columns first gets 4, 2, 8, 5 from
// the column defaults, then matches the third UPDATE and becomes 11, 0, 5, 3, with its right edge
// at 11 + 5 = 16. On the next run its cell is no longer the default one, so it stays put. A
// 'center' clip matches no UPDATE and keeps 4, 2, 8, 5.
Status migrate(Connection& db) {
  // Has to come first: on an empty database the ALTER statements would fail for want of a table
  // and, as their results are dropped, leave commands without media_id unnoticed.
  if (auto created = db.exec(kTables); !created) return created;
  // One exec per statement, so a duplicate column ends only its own statement and the later ones
  // still run. Existing rows take the DEFAULT, which SQLite requires for a NOT NULL column added
  // this way; media_id has none and reads as NULL there.
  for (const char* sql : kAddedColumns) (void)db.exec(sql);
  (void)db.exec(kNamedPositions);
  return {};
}

}  // namespace wavelark::db

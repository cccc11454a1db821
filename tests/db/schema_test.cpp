#include "db/schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db/records.hpp"
#include "db/storage.hpp"
#include "temp_db.hpp"

namespace {

using wavelark::testkit::TempDb;
using Rows = std::vector<std::string>;

class Schema : public TempDb {
 protected:
  // The assertion leaves just this helper, so after a failed migration the calling test carries on
  // and may report further failures.
  void migrate() {
    auto r = wavelark::db::migrate(db());
    ASSERT_TRUE(r) << r.error();
  }
  // name|type|notnull|default|pk for each column, in column order.
  Rows columns(const std::string& table) {
    // notnull is quoted because it is an SQL keyword. dflt_value is the default as source text, so
    // a text default keeps its quotes: '' is an empty string and NULL means no default.
    return rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "') ORDER BY cid");
  }
  // Everything the schema consists of, plus the clips' grid, to compare before and after.
  Rows snapshot() {
    // Includes the stored CREATE text, so a table that was rebuilt or altered shows up even if its
    // columns look alike. Sorting by name keeps the order stable between two snapshots.
    Rows all = rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
    for (const char* t : {"commands", "media_clips"})
      for (auto& c : columns(t)) all.push_back(c);
    // The rows are included because the migration also rewrites clip data, which the schema alone
    // would not show.
    for (auto& r : rows("SELECT * FROM media_clips ORDER BY id")) all.push_back(r);
    return all;
  }
};

TEST_F(Schema, EmptyDatabaseGetsTenTables) {
  migrate();
  // On a fresh database rowid follows creation order, so the order in which the tables are made is
  // checked too.
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            (Rows{"settings", "commands", "timers", "giveaways", "giveaway_runs", "giveaway_entries", "automations",
                  "timer_state", "variables", "media_clips"}));
  // The key shows notnull 0 because SQLite does not imply NOT NULL for a TEXT primary key.
  EXPECT_EQ(columns("settings"), (Rows{"key|TEXT|0|NULL|1", "value|TEXT|1|NULL|0"}));
  // media_id comes from the column step, so it is last.
  EXPECT_EQ(columns("commands"),
            (Rows{"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "aliases|TEXT|1|''|0", "response|TEXT|1|NULL|0",
                  "enabled|INTEGER|1|1|0", "permission|TEXT|1|'everyone'|0", "global_cooldown|INTEGER|1|5|0",
                  "user_cooldown|INTEGER|1|15|0", "media_id|TEXT|0|NULL|0"}));
  EXPECT_EQ(columns("timers"),
            (Rows{"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "message|TEXT|1|NULL|0", "interval_mins|INTEGER|1|10|0",
                  "min_chat_lines|INTEGER|1|0|0", "enabled|INTEGER|1|1|0", "live_only|INTEGER|1|0|0"}));
  // duration_mins is the one nullable column here besides the key, matching the record's optional
  // duration.
  EXPECT_EQ(columns("giveaways"),
            (Rows{"id|TEXT|0|NULL|1", "title|TEXT|1|NULL|0", "prize|TEXT|1|''|0", "entry_command|TEXT|1|NULL|0",
                  "draw_command|TEXT|1|'!pickwinner'|0", "duration_mins|INTEGER|0|NULL|0", "winner_count|INTEGER|1|1|0",
                  "eligibility|TEXT|1|'everyone'|0", "exclude_mods|INTEGER|1|0|0", "confirm_entry|INTEGER|1|0|0",
                  "announce_template|TEXT|1|'🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)'|0",
                  "enabled|INTEGER|1|1|0"}));
  EXPECT_EQ(columns("giveaway_runs"),
            (Rows{"id|TEXT|0|NULL|1", "giveaway_id|TEXT|1|NULL|0", "status|TEXT|1|NULL|0", "started_at|TEXT|1|NULL|0",
                  "ends_at|TEXT|0|NULL|0", "winners_json|TEXT|1|'[]'|0"}));
  // pk gives the position within the key: 1 and 2 mean a joint key on run and user, so a user can
  // enter a given run once.
  EXPECT_EQ(columns("giveaway_entries"),
            (Rows{"run_id|TEXT|1|NULL|1", "user_id|TEXT|1|NULL|2", "login|TEXT|1|NULL|0", "entered_at|TEXT|1|NULL|0"}));
  EXPECT_EQ(columns("automations"),
            (Rows{"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "trigger_type|TEXT|1|NULL|0", "action_type|TEXT|1|NULL|0",
                  "action_payload|TEXT|1|NULL|0", "enabled|INTEGER|1|1|0", "cooldown_secs|INTEGER|1|0|0"}));
  EXPECT_EQ(columns("timer_state"),
            (Rows{"timer_id|TEXT|0|NULL|1", "last_fired_at|TEXT|0|NULL|0", "lines_at_fire|INTEGER|1|0|0"}));
  EXPECT_EQ(columns("variables"), (Rows{"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "value|TEXT|1|''|0"}));
  // The named overlay_position stays beside the grid columns, because the conversion reads it on
  // later migrations too.
  EXPECT_EQ(columns("media_clips"),
            (Rows{"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "media_type|TEXT|1|NULL|0", "file_name|TEXT|1|NULL|0",
                  "duration_ms|INTEGER|1|5000|0", "volume|INTEGER|1|80|0", "overlay_position|TEXT|1|'center'|0",
                  "always_show|INTEGER|1|0|0", "overlay_x|INTEGER|1|4|0", "overlay_y|INTEGER|1|2|0",
                  "overlay_w|INTEGER|1|8|0", "overlay_h|INTEGER|1|5|0", "chroma_key|TEXT|1|''|0",
                  "chroma_tolerance|INTEGER|1|48|0"}));
}

TEST_F(Schema, KeysIndexesAndForeignKey) {
  migrate();
  // Only the primary keys and the two UNIQUE names are indexed; no triggers, no views.
  EXPECT_EQ(
      rows(
          "SELECT m.tbl_name, il.origin, group_concat(ii.name) FROM sqlite_master m, pragma_index_list(m.tbl_name) il, "
          "pragma_index_info(il.name) ii WHERE m.type = 'table' GROUP BY il.name ORDER BY m.tbl_name, il.origin"),
      (Rows{"automations|pk|id", "commands|pk|id", "commands|u|name", "giveaway_entries|pk|run_id,user_id",
            "giveaway_runs|pk|id", "giveaways|pk|id", "media_clips|pk|id", "settings|pk|key", "timer_state|pk|timer_id",
            "timers|pk|id", "variables|pk|id", "variables|u|name"}));
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), Rows{"0"});
  // The names are quoted because table, from and to are SQL keywords.
  EXPECT_EQ(rows("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('giveaway_runs')"),
            Rows{"giveaways|giveaway_id|id|NO ACTION"});
  // Entries have no foreign key, so the database accepts a run_id that matches no run.
  EXPECT_TRUE(rows("SELECT * FROM pragma_foreign_key_list('giveaway_entries')").empty());

  // Foreign keys are enforced on this connection.
  auto orphan =
      db().exec("INSERT INTO giveaway_runs (id, giveaway_id, status, started_at) VALUES ('r', 'nope', 'open', 't')");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
  exec("INSERT INTO giveaways (id, title, entry_command) VALUES ('g', 'T', '!e')");
  exec("INSERT INTO giveaway_runs (id, giveaway_id, status, started_at) VALUES ('r', 'g', 'open', 't')");
  // NO ACTION refuses to delete a giveaway while a run refers to it; the runs have to go first.
  EXPECT_FALSE(db().exec("DELETE FROM giveaways WHERE id = 'g'"));
  // One row in each table makes the unconditional join a single row. It shows the defaults that
  // the two short inserts left to the database.
  EXPECT_EQ(rows("SELECT draw_command, winner_count, announce_template, winners_json FROM giveaways, giveaway_runs"),
            Rows{"!pickwinner|1|🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)|[]"});

  exec("INSERT INTO commands (id, name, response) VALUES ('a', 'x', '')");
  // The id is new, so the repeated name alone causes the failure.
  auto dup = db().exec("INSERT INTO commands (id, name, response) VALUES ('b', 'x', '')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: commands.name");
  exec("INSERT INTO variables (id, name) VALUES ('a', 'x')");
  auto dup_var = db().exec("INSERT INTO variables (id, name) VALUES ('b', 'x')");
  ASSERT_FALSE(dup_var);
  EXPECT_EQ(dup_var.error(), "UNIQUE constraint failed: variables.name");
}

TEST_F(Schema, SecondMigrationChangesNothing) {
  migrate();
  // A clip with a named position but the default grid, which is what the next migration converts.
  exec(
      "INSERT INTO media_clips (id, name, media_type, file_name, overlay_position) VALUES ('m', 'n', 'image', 'f', "
      "'top')");
  // This run still changes data: 'top' moves the clip from 4,2,8,5 to 5,0,6,3. The snapshot is
  // therefore taken after it, and the third run has nothing left to do.
  migrate();
  const Rows before = snapshot();
  migrate();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Schema, OlderDatabaseGainsColumnsAndConvertsNamedPositions) {
  // The older layout, written out by hand: commands has no media_id, and media_clips below lacks
  // the seven columns from always_show to chroma_tolerance.
  exec(
      "CREATE TABLE commands (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, aliases TEXT NOT NULL DEFAULT '', "
      "response TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, permission TEXT NOT NULL DEFAULT 'everyone', "
      "global_cooldown INTEGER NOT NULL DEFAULT 5, user_cooldown INTEGER NOT NULL DEFAULT 15)");
  exec(
      "CREATE TABLE media_clips (id TEXT PRIMARY KEY, name TEXT NOT NULL, media_type TEXT NOT NULL, "
      "file_name TEXT NOT NULL, duration_ms INTEGER NOT NULL DEFAULT 5000, volume INTEGER NOT NULL DEFAULT 80, "
      "overlay_position TEXT NOT NULL DEFAULT 'center')");
  exec("INSERT INTO commands (id, name, response) VALUES ('c', 'hi', 'hello')");
  // Nine known names and "middle", which is not one of them. The name also serves as the row's id,
  // so the results below show which position gave which grid.
  const char* positions[] = {"top-left",    "top",    "top-right",    "left",   "right",
                             "bottom-left", "bottom", "bottom-right", "center", "middle"};
  for (const char* p : positions)
    exec(std::string("INSERT INTO media_clips (id, name, media_type, file_name, overlay_position) VALUES ('") + p +
         "', 'n', 'image', 'f', '" + p + "')");
  migrate();

  EXPECT_EQ(columns("commands").back(), "media_id|TEXT|0|NULL|0");
  EXPECT_EQ(rows("SELECT media_id FROM commands"), Rows{"NULL"});
  // The seven original columns plus the seven added.
  EXPECT_EQ(columns("media_clips").size(), 14u);
  // The values are x, y, width and height on a grid 16 wide and 9 high. The top row tiles it
  // without gaps: 0+5=5, 5+6=11, 11+5=16; the rows start at 0, 3 and 6. "center" and the unknown
  // "middle" keep the column defaults 4,2,8,5. The empty chroma key is the gap between two bars.
  EXPECT_EQ(rows("SELECT id, overlay_x, overlay_y, overlay_w, overlay_h, always_show, chroma_key, chroma_tolerance "
                 "FROM media_clips ORDER BY rowid"),
            (Rows{"top-left|0|0|5|3|0||48", "top|5|0|6|3|0||48", "top-right|11|0|5|3|0||48", "left|0|3|5|3|0||48",
                  "right|11|3|5|3|0||48", "bottom-left|0|6|5|3|0||48", "bottom|5|6|6|3|0||48",
                  "bottom-right|11|6|5|3|0||48", "center|4|2|8|5|0||48", "middle|4|2|8|5|0||48"}));
}

TEST_F(Schema, ConversionOnlyTouchesDefaultGrid) {
  migrate();
  // Both clips are named bottom-right, but just the second has the default grid 4,2,8,5. The grid
  // itself marks a clip as not yet converted, so one that was placed elsewhere keeps its place
  // through every later migration.
  exec(
      "INSERT INTO media_clips (id, name, media_type, file_name, overlay_position, overlay_x, overlay_y, overlay_w, "
      "overlay_h) VALUES ('moved', 'n', 'image', 'f', 'bottom-right', 0, 0, 16, 9), "
      "('default', 'n', 'image', 'f', 'bottom-right', 4, 2, 8, 5)");
  migrate();
  EXPECT_EQ(rows("SELECT id, overlay_x, overlay_y, overlay_w, overlay_h FROM media_clips ORDER BY id"),
            (Rows{"default|11|6|5|3", "moved|0|0|16|9"}));
}

TEST_F(Schema, MigrationFailsOnNonDatabaseFile) {
  // Closes the fixture's connection before its file is overwritten.
  conn_.reset();
  {
    std::FILE* f = std::fopen((dir_ / "wavelark.db").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 4096 bytes without the SQLite header, so the file cannot pass for an empty database, which
    // the migration would simply fill.
    const std::string junk(4096, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  auto c = wavelark::db::Connection::open(dir_ / "wavelark.db");
  // Opening succeeds because SQLite does not read the header until the first statement needs it;
  // the error therefore comes from migrate().
  ASSERT_TRUE(c) << c.error();
  auto r = wavelark::db::migrate(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file is not a database");
}

// Storage, the factory reset and the backup all iterate the record declarations: a table that is neither
// declared as a record's nor listed as holding none would be left out of all three without a word.
TEST_F(Schema, EveryTableIsARecordTableOrListedAsNone) {
  using namespace wavelark;
  migrate();
  std::map<std::string, std::string> owner;  // table -> who covers it
  auto claim = [&](std::string_view table, std::string who) {
    // emplace keeps an existing entry, so on a second claim `it` still names the first owner for
    // the message.
    auto [it, fresh] = owner.emplace(std::string(table), who);
    EXPECT_TRUE(fresh) << table << " is covered twice: " << it->second << " and " << who;
  };
  for (auto t : db::kNonRecordTables) claim(t, "kNonRecordTables");
  // The type_identity argument carries the record type without needing an instance of it.
  db::for_each_record(db::Records{}, [&]<class R>(std::type_identity<R>) {
    const auto& t = db::table_of<R>();
    claim(t.table, std::string(t.type_name));
    // Every declared column exists, the key column first.
    const Rows stored = rows("SELECT name FROM pragma_table_info('" + std::string(t.table) + "')");
    for (const auto& c : t.columns)
      EXPECT_NE(std::find(stored.begin(), stored.end(), std::string(c.name)), stored.end()) << t.table << "." << c.name;
    // Must give exactly one row: the table's primary key column, under the name the declaration
    // calls its key.
    EXPECT_EQ(rows("SELECT name FROM pragma_table_info('" + std::string(t.table) + "') WHERE pk = 1"),
              Rows{std::string(t.key())});
  });
  // Sorted by name to match the order of the map's keys, so the lists compare directly. A table
  // without an owner and an owner without a table both fail.
  Rows tables = rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  Rows covered;
  for (const auto& [table, who] : owner) covered.push_back(table);
  EXPECT_EQ(covered, tables);
}

// Outside readers of clips run the shared query text; it must stay the one the declaration gives.
TEST(MediaSelect, IsTheDeclaredSelect) {
  // Compared as text, so a change in column order alone is enough to fail.
  EXPECT_EQ(wavelark::db::MEDIA_SELECT, wavelark::db::select_sql<wavelark::models::MediaClip>());
}

}  // namespace

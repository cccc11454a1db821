/*
 * Checks the db functions against a real SQLite file: the pure name normalisers first, then
 * upserts, lists, deletes and the factory reset. The fixtures build on one another: TempDb opens
 * the file, Storage migrates it, StorageWithRuns adds giveaways with runs and entries, and FullDb
 * puts a row in the remaining tables. A derived SetUp calls its parent's first, because its
 * inserts need the tables that the migration creates. Many tests write through the db functions
 * and read back with raw SQL too, so a value that is right only in the returned object still
 * fails. Triggers that abort a statement show whether the steps around it were undone.
 */
#include "db/storage.hpp"

#include <gtest/gtest.h>

#include <new>

#include "temp_db.hpp"

namespace {

using namespace wavelark;
using namespace wavelark::models;
using Rows = std::vector<std::string>;

class Storage : public testkit::TempDb {
 protected:
  void SetUp() override {
    TempDb::SetUp();
    auto r = db::migrate(db());
    ASSERT_TRUE(r) << r.error();
  }
};

// The values are positional, so they must follow the member order of ChatCommand. An empty id
// makes the upsert create one; a filled id names the row to update.
ChatCommand command(std::string name, std::string id = "") {
  return {std::move(id), std::move(name), "", "reply", true, "everyone", 5, 15, std::nullopt};
}
ChatTimer timer(std::string name) { return {"", std::move(name), "msg", 10, 0, true, false}; }
// The entry command comes without its "!", so the stored record differs from this one. A
// round-trip test has to compare with what the upsert returned.
Giveaway giveaway(std::string title) {
  return {"", std::move(title), "prize", "enter", "!draw", std::nullopt, 1, "everyone", false, false, "t", true};
}
// Volume 50 and duration 3000 lie inside the ranges that the upsert clamps to, so they come back
// unchanged. The overlay and chroma fields keep the defaults of MediaClip.
MediaClip clip(std::string type) {
  MediaClip c;
  c.name = "Clip";
  c.media_type = std::move(type);
  c.file_name = "f.bin";
  c.duration_ms = 3000;
  c.volume = 50;
  return c;
}

TEST(Normalisers, CommandText) {
  // The text is trimmed, lower-cased and given a "!" unless it already starts with one: "
  // ENTER\t" becomes "ENTER", then "enter", then "!enter". Extra marks stay, as in "!!go". Blank
  // text stays empty instead of becoming a lone "!", which is how a giveaway can have no draw
  // command.
  const std::pair<const char*, const char*> cases[] = {
      {"enter", "!enter"},
      {"!Enter", "!enter"},
      {"  ENTER\t", "!enter"},
      {"!!Go", "!!go"},
      {"", ""},
      {" \t\n", ""},
      {"\u3000\u00A0Éntrée\u2003", "!éntrée"},  // ideographic and no-break spaces are white space
      {"İx", "!i\u0307x"},                      // full lower-casing, not a one-to-one mapping
      {"ΟΔΟΣ", "!οδος"},                        // final sigma
  };
  for (auto [in, out] : cases) EXPECT_EQ(db::normalize_cmd(in), out) << in;
}

TEST(Normalisers, VariableName) {
  // Trimming happens outside and inside the wrapper: "  ${ Big Name }  " loses its outer blanks,
  // then "${" and "}", then the inner blanks, and ends as "big name". Opening marks are stripped
  // repeatedly, so "${${nested}}" gives "nested". A closing "}" goes even when no "${" came before
  // it, as "{braces}" shows.
  const std::pair<const char*, const char*> cases[] = {
      {"Discord", "discord"},
      {"${Discord}", "discord"},
      {"$Discord", "discord"},
      {"  ${ Big Name }  ", "big name"},
      {"${${nested}}", "nested"},
      {"{braces}", "{braces"},
      {"${}", ""},
      {"   ", ""},
      {"$$${x}", "{x"},  // "${" is not at the start: only the "}" and the "$" run go
      {"\u2003${Straße}\u00A0", "straße"},
      {"${ÄRGER}", "ärger"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(db::normalize_var_name(in), out) << in;
}

TEST_F(Storage, CommandNameAndMediaIdPreparation) {
  // Command names are stored without their "!" marks, unlike the giveaway commands, which are
  // stored with one.
  auto a = db::upsert_command(db(), command("  !!Hype "));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "hype");
  // A UUID has 36 characters, and the one at index 14 is its version digit, so '4' means a random
  // UUID.
  EXPECT_EQ(a->id.size(), 36u);
  EXPECT_EQ(a->id[14], '4');

  // Trimming comes before the "!" is stripped and is not repeated, so the inner blank stays. "
  // hype" is therefore a different name from "hype" and does not break the unique constraint.
  auto b = db::upsert_command(db(), command("! hype"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->name, " hype");

  auto c = command("Clip");
  c.media_id = "   ";
  auto stored = db::upsert_command(db(), c);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_FALSE(stored->media_id);
  // rows() writes NULL as "NULL", so the empty string here shows that a blank media id is stored
  // as "" and is turned into an absent value on reading.
  EXPECT_EQ(rows("SELECT media_id FROM commands WHERE name = 'clip'"), Rows{""});

  // Taking over the stored id makes the next upsert an update, which is why the list below holds
  // three commands and not four.
  c = *stored;
  c.media_id = " m1 ";  // kept as given
  ASSERT_TRUE(db::upsert_command(db(), c));
  auto list = db::list_commands(db());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  // A space sorts before the letters, so the order is " hype", "clip", "hype".
  EXPECT_EQ((*list)[0].name, " hype");
  EXPECT_EQ((*list)[1].media_id, " m1 ");
  EXPECT_EQ((*list)[2], *a);
}

TEST_F(Storage, DuplicateCommandNameFailsAndChangesNothing) {
  auto first = db::upsert_command(db(), command("hype"));
  ASSERT_TRUE(first);
  // "!HYPE" normalises to "hype", and its empty id makes it a new row. The clash is on the name
  // alone, so the upsert must fail and not overwrite the first command.
  auto clash = command("!HYPE");
  clash.response = "other";
  auto r = db::upsert_command(db(), clash);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: commands.name");
  auto list = db::list_commands(db());
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<ChatCommand>{*first});

  // Renaming the first onto a second one's name fails too; the same name under the same id is an update.
  auto second = db::upsert_command(db(), command("other"));
  ASSERT_TRUE(second);
  auto renamed = *first;
  renamed.name = "other";
  EXPECT_EQ(db::upsert_command(db(), renamed).error(), "UNIQUE constraint failed: commands.name");
  // The row keeps its own name here, so the unique constraint has nothing to clash with and the
  // other fields are replaced.
  auto updated = *first;
  updated.response = "new";
  updated.media_id = "m";
  ASSERT_TRUE(db::upsert_command(db(), updated));
  EXPECT_EQ(rows("SELECT id, response, media_id FROM commands WHERE name = 'hype'"), Rows{first->id + "|new|m"});
}

TEST_F(Storage, RecordsRoundTripWithTheirIds) {
  ChatTimer t{"own-id", "Socials", "Follow", 7, 3, false, true};
  ASSERT_EQ(db::upsert_timer(db(), t).value(), t);
  EXPECT_EQ(db::list_timers(db()).value(), std::vector<ChatTimer>{t});

  Automation a{" ", "Raid", "raid", "chat", "hi ${user}", true, 30};  // a blank id is an id
  ASSERT_EQ(db::upsert_automation(db(), a).value(), a);
  a.enabled = false;
  ASSERT_TRUE(db::upsert_automation(db(), a));
  EXPECT_EQ(db::list_automations(db()).value(), std::vector<Automation>{a});

  Giveaway g = giveaway("Key");
  g.duration_mins = 15;
  auto stored = db::upsert_giveaway(db(), g);
  ASSERT_TRUE(stored);
  EXPECT_EQ(db::list_giveaways(db()).value(), std::vector<Giveaway>{*stored});
  // An update has to write absent values as well: if it skipped the empty optional, the earlier 15
  // would survive in the row.
  stored->duration_mins.reset();
  ASSERT_TRUE(db::upsert_giveaway(db(), *stored));
  EXPECT_FALSE(db::list_giveaways(db()).value().at(0).duration_mins);
}

TEST_F(Storage, GiveawayCommandsNormalised) {
  auto g = giveaway("Key");
  g.entry_command = " Enter ";
  g.draw_command = "";
  auto stored = db::upsert_giveaway(db(), g);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->entry_command, "!enter");
  EXPECT_EQ(stored->draw_command, "");
  // The two columns are joined by '|', so nothing after the bar means an empty draw command; NULL
  // would read "!enter|NULL".
  EXPECT_EQ(rows("SELECT entry_command, draw_command FROM giveaways"), Rows{"!enter|"});
}

TEST_F(Storage, VariableNames) {
  // The check applies to the normalised name: each of these is non-empty as typed but has nothing
  // left once the marks and blanks are gone.
  for (const char* bad : {"${}", "   ", "$"}) {
    auto r = db::upsert_variable(db(), {"", bad, "v"});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Variable name is required");
  }
  EXPECT_EQ(count("variables"), 0);
  auto v = db::upsert_variable(db(), {"", " ${Discord} ", "link"});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->name, "discord");
  // "DISCORD" has no duplicate as typed; it clashes because it normalises to "discord", the name
  // already stored.
  auto dup = db::upsert_variable(db(), {"", "DISCORD", "other"});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: variables.name");
  EXPECT_EQ(db::list_variables(db()).value(), std::vector<CustomVariable>{*v});
}

// SQLite's NOCASE folds ASCII letters only: "É" and "é" stay apart and sort after every ASCII letter.
TEST_F(Storage, ListsOrderedByNameIgnoringAsciiCase) {
  for (const char* n : {"beta", "Alpha", "alpha2", "ébc", "Ébc", "b"}) ASSERT_TRUE(db::upsert_timer(db(), timer(n)));
  Rows names;
  for (const auto& t : db::list_timers(db()).value()) names.push_back(t.name);
  // "Alpha" comes before "alpha2" because it is the shorter prefix once case is ignored. The
  // accented names compare by their UTF-8 bytes: "É" is C3 89 and "é" is C3 A9, so "Ébc" goes
  // first although it was inserted last but one.
  EXPECT_EQ(names, (Rows{"Alpha", "alpha2", "b", "beta", "Ébc", "ébc"}));

  for (const char* n : {"zed", "Apple", "mango"}) ASSERT_TRUE(db::upsert_giveaway(db(), giveaway(n)));
  Rows titles;
  for (const auto& g : db::list_giveaways(db()).value()) titles.push_back(g.title);
  EXPECT_EQ(titles, (Rows{"Apple", "mango", "zed"}));

  for (const char* n : {"Zoom", "apple"}) ASSERT_TRUE(db::upsert_command(db(), command(n)));
  // "Zoom" goes in first and, by plain byte order, 'Z' (5A) sorts before 'a' (61). For media and
  // automations, whose names keep their case, neither insertion order nor byte order would put
  // "apple" in front.
  for (const char* n : {"Zoom", "apple"}) {
    auto c = clip("sound");
    c.name = n;
    ASSERT_TRUE(db::upsert_media(db(), c));
    ASSERT_TRUE(db::upsert_variable(db(), {"", std::string("${") + n + "}", ""}));
    ASSERT_TRUE(db::upsert_automation(db(), {"", n, "raid", "chat", "", true, 0}));
  }
  EXPECT_EQ(db::list_media(db()).value().front().name, "apple");
  EXPECT_EQ(db::list_variables(db()).value().front().name, "apple");
  EXPECT_EQ(db::list_automations(db()).value().front().name, "apple");
}

TEST_F(Storage, MediaClamps) {
  struct Case {
    std::int64_t volume, duration, x, y, w, h;
    std::int64_t volume_out, duration_out, x_out, y_out, w_out, h_out;
  };
  // Volume is held to 0..100 and duration to at least 500. The overlay box lies on a grid of 16 by
  // 9 cells, and its size is clamped before its position: width 20 becomes 16, so x 3 becomes 16 -
  // 16 = 0, and x 14 with width 4 becomes 16 - 4 = 12. Height 0 is raised to 1, which then lets y
  // 9 go no further than 8.
  const Case cases[] = {
      {-5, 100, 4, 2, 8, 5, 0, 500, 4, 2, 8, 5},        {150, 500, 3, 0, 20, 9, 100, 500, 0, 0, 16, 9},
      {80, 499, 0, 9, 1, 0, 80, 500, 0, 8, 1, 1},       {0, 5000, -3, -1, 4, 4, 0, 5000, 0, 0, 4, 4},
      {100, 9000, 14, 7, 4, 4, 100, 9000, 12, 5, 4, 4},
  };
  for (const auto& c : cases) {
    auto in = clip("image");
    in.volume = c.volume;
    in.duration_ms = c.duration;
    in.overlay_x = c.x;
    in.overlay_y = c.y;
    in.overlay_w = c.w;
    in.overlay_h = c.h;
    auto out = db::upsert_media(db(), in);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((std::vector<std::int64_t>{out->volume, out->duration_ms, out->overlay_x, out->overlay_y, out->overlay_w,
                                         out->overlay_h}),
              (std::vector<std::int64_t>{c.volume_out, c.duration_out, c.x_out, c.y_out, c.w_out, c.h_out}))
        << "volume " << c.volume << " x " << c.x << " w " << c.w;
    // get_media yields an optional clip inside the result, so a missing row also fails this
    // comparison.
    EXPECT_EQ(db::get_media(db(), out->id).value(), *out);  // what is returned is what is stored
  }
}

TEST_F(Storage, MediaChromaAndAlwaysShow) {
  struct Case {
    const char* type;
    const char* key;
    std::int64_t tolerance;
    bool always_show;
    const char* key_out;
    std::int64_t tolerance_out;
    bool always_show_out;
  };
  // A key is trimmed, loses its leading "#" marks and must then be three or six hex digits; "0f0"
  // has each digit doubled to give "#00FF00", and other forms become an empty key. For image, gif
  // and video the tolerance is clamped to 0..120, even when the key is refused. Other types lose
  // the key and get tolerance 64 whatever was given. The always-show flag survives for "image"
  // alone.
  const Case cases[] = {
      {"image", "  #0f0 ", 48, true, "#00FF00", 48, true}, {"gif", "##a1b2c3", 130, true, "#A1B2C3", 120, false},
      {"video", "12345", -4, true, "", 0, false},          {"video", "#GGGGGG", 10, false, "", 10, false},
      {"video", "#abcd", 10, false, "", 10, false},        {"sound", "#00FF00", 10, true, "", 64, false},
      {"Image", "#00FF00", 10, true, "", 64, false},  // types compare exactly
      {"image", "", 200, false, "", 120, false},
  };
  for (const auto& c : cases) {
    auto in = clip(c.type);
    in.chroma_key = c.key;
    in.chroma_tolerance = c.tolerance;
    in.always_show = c.always_show;
    auto out = db::upsert_media(db(), in);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->chroma_key, c.key_out) << c.type << " " << c.key;
    EXPECT_EQ(out->chroma_tolerance, c.tolerance_out) << c.type << " " << c.key;
    EXPECT_EQ(out->always_show, c.always_show_out) << c.type << " " << c.key;
  }
}

// A name that is nothing but "!" and blanks could never be triggered from chat: refused, nothing stored.
TEST_F(Storage, CommandNameRequired) {
  for (const char* name : {"", "   ", "!", " !!! ", "\t! "}) {
    SCOPED_TRACE(name);
    auto r = db::upsert_command(db(), command(name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), db::kEmptyCommandName);
  }
  EXPECT_EQ(count("commands"), 0);
}

TEST_F(Storage, MediaNameRequired) {
  auto c = clip("image");
  c.name = " \t ";
  auto r = db::upsert_media(db(), c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Media name is required");
  EXPECT_EQ(count("media_clips"), 0);
  // Media names are trimmed but keep their case, unlike command names.
  c.name = "  Horn ";
  EXPECT_EQ(db::upsert_media(db(), c).value().name, "Horn");
  // New rows keep the default position, which the start-up conversion never moves.
  EXPECT_EQ(rows("SELECT overlay_position FROM media_clips"), Rows{"center"});
}

TEST_F(Storage, OlderMediaRowsReadWithFallbacks) {
  // A table from an older version whose later columns allow NULL.
  exec("DROP TABLE media_clips");
  // The later columns have no default here, so an insert that leaves them out stores NULL, while
  // duration_ms and volume still get 5000 and 80.
  exec(
      "CREATE TABLE media_clips (id TEXT PRIMARY KEY, name TEXT NOT NULL, media_type TEXT NOT NULL, "
      "file_name TEXT NOT NULL, duration_ms INTEGER NOT NULL DEFAULT 5000, volume INTEGER NOT NULL DEFAULT 80, "
      "overlay_position TEXT, always_show INTEGER, overlay_x INTEGER, overlay_y INTEGER, overlay_w INTEGER, "
      "overlay_h INTEGER, chroma_key TEXT, chroma_tolerance INTEGER)");
  exec("INSERT INTO media_clips (id, name, media_type, file_name) VALUES ('m', 'Old', 'image', 'm.png')");
  // A second migration must accept the table it finds and keep the row in it.
  ASSERT_TRUE(db::migrate(db()));
  auto clip = db::get_media(db(), "m");
  ASSERT_TRUE(clip) << clip.error();
  // Two layers are checked: the query succeeded, and it found a row.
  ASSERT_TRUE(*clip);
  // The fallback box of 8 by 5 cells at 4, 2 is centred on the 16 by 9 grid: (16 - 8) / 2 = 4 and
  // (9 - 5) / 2 = 2.
  const MediaClip expected{"m", "Old", "image", "m.png", 5000, 80, 4, 2, 8, 5, false, "", 48};
  EXPECT_EQ(**clip, expected);
  EXPECT_EQ(db::list_media(db()).value(), std::vector<MediaClip>{expected});

  // The engine's own lookup runs the shared query with a clause of its own.
  auto st = db().prepare(std::string(db::MEDIA_SELECT) + " WHERE name = ?1");
  ASSERT_TRUE(st);
  st->bind(1, std::string_view("Old"));
  // row_to_media reads the statement's current row, so step has to have returned true first.
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(db::row_to_media(*st).value(), expected);
}

TEST_F(Storage, StoredFlagsAndWrongTypes) {
  exec("INSERT INTO commands (id, name, response, enabled) VALUES ('c', 'x', 'r', 2)");
  exec("INSERT INTO media_clips (id, name, media_type, file_name, always_show) VALUES ('m', 'n', 'image', 'f', 2)");
  EXPECT_FALSE(db::list_commands(db()).value().at(0).enabled);  // only 1 is true
  EXPECT_TRUE(db::get_media(db(), "m").value()->always_show);   // any non-zero value is true
  // SQLite does not hold a column to its declared type and keeps 'soon' as text. The read names
  // the column and fails for the whole list instead of passing the value off as a number.
  exec("INSERT INTO timers (id, name, message, interval_mins) VALUES ('t', 'n', 'm', 'soon')");
  auto timers = db::list_timers(db());
  ASSERT_FALSE(timers);
  EXPECT_EQ(timers.error(), "column `interval_mins`: expected integer, found text");
}

TEST_F(Storage, DeletesOfUnknownIdsSucceed) {
  EXPECT_TRUE(db::delete_command(db(), "nope"));
  EXPECT_TRUE(db::delete_timer(db(), "nope"));
  EXPECT_TRUE(db::delete_giveaway(db(), "nope"));
  EXPECT_TRUE(db::delete_automation(db(), "nope"));
  EXPECT_TRUE(db::delete_variable(db(), "nope"));
  // The other deletes report success alone; this one returns the deleted clip, so an unknown id is
  // a success with an empty optional.
  auto m = db::delete_media(db(), "nope");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(*m);
  EXPECT_FALSE(db::get_media(db(), "nope").value());
}

TEST_F(Storage, SimpleDeletes) {
  auto c = db::upsert_command(db(), command("a")).value();
  auto v = db::upsert_variable(db(), {"", "a", ""}).value();
  auto a = db::upsert_automation(db(), {"", "a", "raid", "chat", "", true, 0}).value();
  auto t = db::upsert_timer(db(), timer("a")).value();
  exec("INSERT INTO timer_state (timer_id, lines_at_fire) VALUES ('" + t.id + "', 3)");
  ASSERT_TRUE(db::delete_command(db(), c.id));
  ASSERT_TRUE(db::delete_variable(db(), v.id));
  ASSERT_TRUE(db::delete_automation(db(), a.id));
  ASSERT_TRUE(db::delete_timer(db(), t.id));
  for (const char* table : {"commands", "variables", "automations", "timers"}) EXPECT_EQ(count(table), 0) << table;
  EXPECT_EQ(count("timer_state"), 1);  // scheduling state outlives its timer
}

// Giveaway g1 has two runs and g2 has one, and the same user entered all three. Only the run and
// giveaway ids tell the rows apart, so a delete that reaches too far shows up in g2.
class StorageWithRuns : public Storage {
 protected:
  void SetUp() override {
    Storage::SetUp();
    exec("INSERT INTO giveaways (id, title, entry_command) VALUES ('g1', 'One', '!e'), ('g2', 'Two', '!e')");
    exec(
        "INSERT INTO giveaway_runs (id, giveaway_id, status, started_at) VALUES ('r1', 'g1', 'open', 't'), "
        "('r2', 'g1', 'closed', 't'), ('r3', 'g2', 'open', 't')");
    exec(
        "INSERT INTO giveaway_entries (run_id, user_id, login, entered_at) VALUES ('r1', 'u1', 'a', 't'), "
        "('r2', 'u1', 'a', 't'), ('r3', 'u1', 'a', 't')");
  }
  // Joins the ids of three tables into one snapshot, in a fixed order: giveaways, runs, then the
  // run id of each entry. The seed data gives g1, g2, r1, r2, r3, r1, r2, r3.
  Rows state() {
    Rows all = rows("SELECT id FROM giveaways ORDER BY id");
    for (auto& r : rows("SELECT id FROM giveaway_runs ORDER BY id")) all.push_back(r);
    for (auto& r : rows("SELECT run_id FROM giveaway_entries ORDER BY run_id")) all.push_back(r);
    return all;
  }
};

TEST_F(StorageWithRuns, DeleteGiveawayTakesItsRunsAndEntries) {
  ASSERT_TRUE(db::delete_giveaway(db(), "g1"));
  // The first r3 is the run and the second is its entry.
  EXPECT_EQ(state(), (Rows{"g2", "r3", "r3"}));
}

TEST_F(StorageWithRuns, FailedGiveawayDeleteLeavesEverything) {
  // RAISE(ABORT) undoes just the statement that hit it. Runs or entries already deleted by then
  // come back only if delete_giveaway undoes its own earlier steps.
  exec("CREATE TRIGGER keep BEFORE DELETE ON giveaways BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
  const Rows before = state();
  auto r = db::delete_giveaway(db(), "g1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kept by test");
  EXPECT_EQ(state(), before);

  // Inside a caller's transaction only this step is undone; the caller's own work survives.
  exec("BEGIN");
  // g3 belongs to the caller's open transaction. A full rollback inside delete_giveaway would lose
  // it and leave the COMMIT below with no transaction to end.
  exec("INSERT INTO giveaways (id, title, entry_command) VALUES ('g3', 'Three', '!e')");
  EXPECT_FALSE(db::delete_giveaway(db(), "g1"));
  exec("COMMIT");
  EXPECT_EQ(rows("SELECT id FROM giveaways ORDER BY id"), (Rows{"g1", "g2", "g3"}));
  EXPECT_EQ(count("giveaway_entries"), 3);
}

// A throw out of a transaction's body (an allocation failure deep in an import) undoes the step and leaves
// the connection in autocommit, so later writes are committed and seen by other readers.
TEST_F(StorageWithRuns, ThrowInsideTransactionUndoesItAndLaterWritesCommit) {
  struct Case {
    const char* name;
    bool caller_transaction;
  };
  for (auto c : {Case{"outermost", false}, Case{"inside a caller's transaction", true}}) {
    SCOPED_TRACE(c.name);
    if (c.caller_transaction) exec("BEGIN");
    // The delete gives the rollback something to undo before the throw. The lambda never returns,
    // so its Status type has to be spelled out.
    EXPECT_THROW(db().transaction([&]() -> Status {
      exec("DELETE FROM giveaway_entries");
      throw std::bad_alloc();
    }),
                 std::bad_alloc);
    // The connection must be back in the state it had before the call: autocommit for the
    // outermost case, the caller's transaction still open for the nested one.
    EXPECT_EQ(db().in_transaction(), c.caller_transaction);
    EXPECT_EQ(count("giveaway_entries"), 3);
    if (c.caller_transaction) exec("COMMIT");
  }

  ASSERT_TRUE(db::upsert_command(db(), command("after")));
  // A second connection sees committed data only, so a transaction left open on the first would
  // hide the "after" command from it. The file name has to match the one TempDb opens.
  auto other = db::Connection::open(dir_ / "wavelark.db");
  ASSERT_TRUE(other) << other.error();
  auto seen = db::list_commands(*other);
  ASSERT_TRUE(seen) << seen.error();
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->front().name, "after");
}

TEST_F(Storage, DeleteMediaClearsCommands) {
  auto m = db::upsert_media(db(), clip("sound")).value();
  auto with = command("horn");
  with.media_id = m.id;
  ASSERT_TRUE(db::upsert_command(db(), with));
  // This command points at a different id, which shows that the clearing is limited to the
  // commands that use the deleted clip.
  auto other = command("other");
  other.media_id = "another";
  ASSERT_TRUE(db::upsert_command(db(), other));

  auto deleted = db::delete_media(db(), m.id);
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_TRUE(*deleted);
  // The first star reaches the optional in the result, the second the clip itself, which is
  // returned as it was before the delete.
  EXPECT_EQ(**deleted, m);
  EXPECT_EQ(count("media_clips"), 0);
  EXPECT_EQ(rows("SELECT name, media_id FROM commands ORDER BY name"), (Rows{"horn|", "other|another"}));
  EXPECT_FALSE(db::list_commands(db()).value().at(0).media_id);
}

TEST_F(Storage, FailedCommandClearingKeepsTheClip) {
  auto m = db::upsert_media(db(), clip("sound")).value();
  auto with = command("horn");
  with.media_id = m.id;
  ASSERT_TRUE(db::upsert_command(db(), with));
  // Here the step on the commands fails instead of the delete itself. The clip and the link to it
  // must both survive, in whichever order the two steps run.
  exec("CREATE TRIGGER keep BEFORE UPDATE ON commands BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
  auto r = db::delete_media(db(), m.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kept by test");
  EXPECT_EQ(db::get_media(db(), m.id).value(), m);
  EXPECT_EQ(rows("SELECT media_id FROM commands"), Rows{m.id});
}

class FullDb : public StorageWithRuns {
 protected:
  void SetUp() override {
    StorageWithRuns::SetUp();
    ASSERT_TRUE(db::set_setting(db(), "channel", "me"));
    ASSERT_TRUE(db::upsert_command(db(), command("a")));
    auto t = db::upsert_timer(db(), timer("a")).value();
    exec("INSERT INTO timer_state (timer_id) VALUES ('" + t.id + "')");
    ASSERT_TRUE(db::upsert_automation(db(), {"", "a", "raid", "chat", "", true, 0}));
    ASSERT_TRUE(db::upsert_variable(db(), {"", "a", ""}));
    ASSERT_TRUE(db::upsert_media(db(), clip("image")));
  }
  // A new table needs a name here, a row in SetUp and a higher table count in the reset test, or
  // the checks below fail or pass it by.
  static constexpr const char* kTables[] = {"settings",  "commands",      "timers",           "timer_state",
                                            "giveaways", "giveaway_runs", "giveaway_entries", "automations",
                                            "variables", "media_clips"};
};

TEST_F(FullDb, FactoryResetEmptiesAllTables) {
  // Proves that each table holds something first; otherwise the zero counts after the reset would
  // prove nothing.
  for (const char* t : kTables) ASSERT_GT(count(t), 0) << t;
  ASSERT_TRUE(db::factory_reset(db()));
  for (const char* t : kTables) EXPECT_EQ(count(t), 0) << t;
  // The tables themselves must remain: a reset deletes rows and does not drop the schema.
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), Rows{"10"});
}

TEST_F(FullDb, FailedFactoryResetEmptiesNothing) {
  // SQLite triggers fire once per row, so this one needs the "channel" setting from SetUp to have
  // any effect.
  exec("CREATE TRIGGER keep BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
  auto r = db::factory_reset(db());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kept by test");
  for (const char* t : kTables) EXPECT_GT(count(t), 0) << t;
}

}  // namespace

// The backup file against a real, migrated database: what export writes (checked with Info-ZIP's tools
// and jq as an outsider would), what preview and restore read, and what they refuse.
#include "backup/backup.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

#include "db/schema.hpp"
#include "db/storage.hpp"
#include "db/temp_db.hpp"
#include "support/zip_builder.hpp"

namespace wavelark::backup {
namespace {

using test_support::ZipEntry;
namespace fs = std::filesystem;

// Runs cmd through the shell and returns what it prints to standard output; the exit status is
// dropped. A tool that is not installed therefore gives an empty string, which fails the caller's
// comparison.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  // The buffer is refilled until fread returns 0, so output longer than 4096 bytes arrives whole.
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// The rest of the line after `label` in zipinfo's report, trimmed.
std::string field(const std::string& report, const std::string& label) {
  // The first match counts. A label that is not found gives a text such as "(no compression
  // method:)", so the failed comparison names what was missing.
  const auto at = report.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  const auto start = report.find_first_not_of(' ', at + label.size());
  // On a last line without a newline, find gives npos and the length becomes huge; substr then
  // cuts at the end of the report.
  return report.substr(start, report.find('\n', start) - start);
}

// Year, month, day, hour, minute and second all differ, so swapped parts would show in
// exported_at, and the 120 ms must come out as ".120".
clock::TimePoint fixed_time() {
  using namespace std::chrono;
  return sys_days{2026y / 3 / 4} + 5h + 6min + 7s + 120ms;
}

// Each test starts from a migrated database in the folder dir_, which also takes the backup files
// it writes. Records are there only once a test adds them, mostly through fill().
class Backup : public testkit::TempDb {
 protected:
  void SetUp() override {
    TempDb::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs on a schema that was
    // not built.
    ASSERT_TRUE(db::migrate(db()));
  }

  fs::path file(const std::string& name) const { return dir_ / name; }

  // Stores two commands, one record of each other kind, and an ended giveaway run with one entry.
  // A failing ASSERT leaves only this function, not the test that called it. The run and the entry
  // are not part of a backup; they show what a restore does to rows that hang on a giveaway.
  void fill() {
    ASSERT_TRUE(
        db::upsert_command(db(), {"c1", "hello", "", "Hi \"${user}\" é\n", true, "everyone", 5, 15, std::nullopt}));
    // No clip "m1" is stored. The merge test relies on that: the media id has to come back as the
    // backup holds it, without a clip to match.
    ASSERT_TRUE(db::upsert_command(db(), {"c2", "Alpha", "a,b", "x", false, "mod", 1, 2, "m1"}));
    ASSERT_TRUE(db::upsert_timer(db(), {"t1", "Promo", "Follow!", 15, 3, true, true}));
    ASSERT_TRUE(db::upsert_giveaway(
        db(), {"g1", "Keys", "A key", "!enter", "!draw", 10, 1, "everyone", false, false, "Won ${winner}", true}));
    ASSERT_TRUE(db::upsert_automation(db(), {"a1", "Raid thanks", "raid", "chat", "Welcome raiders", true, 30}));
    ASSERT_TRUE(db::upsert_variable(db(), {"v1", "coins", "5"}));
    exec("INSERT INTO giveaway_runs (id, giveaway_id, status, started_at) VALUES ('r1', 'g1', 'ended', 'x')");
    exec("INSERT INTO giveaway_entries (run_id, user_id, login, entered_at) VALUES ('r1', 'u1', 'viewer', 'x')");
  }

  // Everything a backup or a restore may touch, as one comparable text.
  std::string snapshot() {
    // The five kinds a backup holds come first, runs and entries last, so a test can compare the
    // front part alone. The runs and entries are sorted in the query because SQLite promises no
    // row order without it.
    std::string out;
    out += models::to_json(db::list_commands(db()).value());
    out += models::to_json(db::list_timers(db()).value());
    out += models::to_json(db::list_giveaways(db()).value());
    out += models::to_json(db::list_automations(db()).value());
    out += models::to_json(db::list_variables(db()).value());
    for (const auto& r : rows("SELECT id FROM giveaway_runs ORDER BY id")) out += r;
    for (const auto& r : rows("SELECT run_id, user_id FROM giveaway_entries ORDER BY run_id")) out += r;
    return out;
  }
};

// Reads the archive with outside tools, so a mistake shared by this program's own writer and
// reader would still show.
TEST_F(Backup, ExportWritesOneDeflatedEntryWithFixedMetadataAndThePrettyDocument) {
  // Even the smallest document is deflated, and an empty database reads back as five empty lists.
  const auto empty = file("empty.wavelark");
  ASSERT_TRUE(export_to(db(), empty, fixed_time()));
  EXPECT_EQ(field(run("zipinfo -v " + empty.string()), "compression method:"), "deflated");
  EXPECT_EQ(preview(empty).value(), (BackupPreview{0, 0, 0, 0, 0, "2026-03-04T05:06:07.120+00:00"}));

  ASSERT_TRUE(
      db::upsert_command(db(), {"c1", "hello", "", "Hi \"${user}\" é\n", true, "everyone", 5, 15, std::nullopt}));
  ASSERT_TRUE(db::upsert_variable(db(), {"v1", "coins", "5"}));
  const auto path = file("backup.wavelark");
  ASSERT_TRUE(export_to(db(), path, fixed_time()));

  const std::string listing = run("unzip -l " + path.string());
  // The space before the name and the newline after it pin the whole name: "old/backup.json" or
  // "backup.json.bak" would not match.
  EXPECT_NE(listing.find(" backup.json\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;

  const std::string info = run("zipinfo -v " + path.string());
  // The expected values are in zipinfo's own words. 1980 Jan 1 is the earliest date a ZIP's DOS
  // time can hold; with it fixed and no extra field, the entry's metadata says nothing of when the
  // backup was made.
  const std::pair<const char*, const char*> fields[] = {
      {"central directory contains", "1 entry."},
      {"minimum software version required to extract:", "2.0"},  // 4.5 would mean ZIP64
      {"compression method:", "deflated"},
      {"file security status:", "not encrypted"},
      {"file last modified on (DOS date/time):", "1980 Jan 1 00:00:00"},
      {"length of extra field:", "0 bytes"},
      {"length of file comment:", "0 characters"},
      {"Unix file attributes (100644 octal):", "-rw-r--r--"},
  };
  for (const auto& [label, value] : fields) EXPECT_EQ(field(info, label), value) << label << "\n" << info;
  EXPECT_NE(info.find("There is no zipfile comment."), std::string::npos) << info;

  // keys_unsorted gives the keys in file order, where jq's keys would sort them. jq prints null
  // for a missing mediaId as well; the full text below shows that the key is written.
  EXPECT_EQ(run("unzip -p " + path.string() + " backup.json | jq -c '[keys_unsorted, .version, .commands[0].mediaId]'"),
            R"([["version","exported_at","commands","timers","giveaways","automations","variables"],2,null])"
            "\n");
  const std::string document = run("unzip -p " + path.string() + " backup.json");
  // In the raw literal \" and \n are two characters each, exactly the escapes the JSON must
  // contain, while é stays as plain UTF-8. Nothing follows the last brace, so an added final
  // newline would fail here.
  EXPECT_EQ(document, R"({
  "version": 2,
  "exported_at": "2026-03-04T05:06:07.120+00:00",
  "commands": [
    {
      "id": "c1",
      "name": "hello",
      "aliases": "",
      "response": "Hi \"${user}\" é\n",
      "enabled": true,
      "permission": "everyone",
      "globalCooldown": 5,
      "userCooldown": 15,
      "mediaId": null
    }
  ],
  "timers": [],
  "giveaways": [],
  "automations": [],
  "variables": [
    {
      "id": "v1",
      "name": "coins",
      "value": "5"
    }
  ]
})");
}

TEST_F(Backup, ExportReplacesAnEarlierFileAndLeavesItWhenItFails) {
  fill();
  const auto path = file("backup.wavelark");
  // These bytes are no ZIP, so a preview that counts two commands shows that the old content is
  // gone.
  test_support::write_bytes(path, "an earlier backup");
  ASSERT_TRUE(export_to(db(), path, fixed_time()));
  EXPECT_EQ(preview(path).value().commands, 2u);
  // The umask can only be read by setting it, so it is put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // The mode an ordinary new file gets: a mask of 022 gives 0644. A temporary file renamed into
  // place with a private 0600 would fail here.
  EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions()), 0666u & ~mask);

  // A folder in the target's place cannot be replaced: the error says so and no temporary file stays.
  fs::create_directory(file("taken"));
  // With a file inside, the folder cannot be cleared away by a plain remove either.
  test_support::write_bytes(file("taken") / "inside", "x");
  auto r = export_to(db(), file("taken"), fixed_time());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot write “" + file("taken").string() + "”: Is a directory");
  auto missing = export_to(db(), file("no-such-folder") / "b.wavelark", fixed_time());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  // Lists everything left after one good and two failed exports; a forgotten temporary file would
  // be an extra name. wavelark.db is the fixture's database. The names are sorted because a
  // directory is read in no fixed order.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"backup.wavelark", "taken", "wavelark.db"}));
}

// "Write the file at that path" as a person means it: through a link to the file it names, keeping a
// private file private, and for any name the file system takes.
TEST_F(Backup, ExportWritesThroughLinksKeepsTheModeAndTakesTheLongestNames) {
  fill();
  fs::create_directory(file("synced"));
  const auto linked = file("synced") / "real.wavelark";
  test_support::write_bytes(linked, "an earlier backup");
  // A relative target is resolved from the link's own folder, not from the directory the test runs
  // in.
  fs::create_symlink("synced/real.wavelark", file("link.wavelark"));               // relative
  fs::create_symlink(file("link.wavelark"), file("link-to-link.wavelark"));        // a chain
  fs::create_symlink(file("synced") / "new.wavelark", file("dangling.wavelark"));  // names no file yet
  for (const char* name : {"link.wavelark", "link-to-link.wavelark"}) {
    SCOPED_TRACE(name);
    // Each pass starts with a target that is no backup, so the second link cannot succeed on what
    // the first one wrote.
    fs::remove(linked);
    test_support::write_bytes(linked, "an earlier backup");
    ASSERT_TRUE(export_to(db(), file(name), fixed_time()));
    // An export that renamed its file over the link would turn the link into a plain file and
    // leave the target old.
    EXPECT_TRUE(fs::is_symlink(file(name)));
    EXPECT_EQ(preview(linked).value().commands, 2u);
  }
  // The target does not exist yet, so the export has to create it where the link points and keep
  // the link.
  ASSERT_TRUE(export_to(db(), file("dangling.wavelark"), fixed_time()));
  EXPECT_TRUE(fs::is_symlink(file("dangling.wavelark")));
  EXPECT_EQ(preview(file("synced") / "new.wavelark").value().commands, 2u);

  const auto private_file = file("private.wavelark");
  test_support::write_bytes(private_file, "an earlier backup");
  // Owner read and write only, 0600. Replacing the file with a newly made one must not open it to
  // others.
  fs::permissions(private_file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(export_to(db(), private_file, fixed_time()));
  EXPECT_EQ(fs::status(private_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // The length is that of the whole name: ".wavelark" takes 9 characters, so 248 means 239 letters
  // and 255 means 246. 255 bytes is the usual limit for a file name, so a temporary name made by
  // adding to the target's name would be too long.
  for (std::size_t length : {248u, 255u}) {
    const auto long_name = file(std::string(length - 9, 'b') + ".wavelark");
    auto r = export_to(db(), long_name, fixed_time());
    ASSERT_TRUE(r) << length << ": " << r.error();
    EXPECT_EQ(preview(long_name).value().commands, 2u);
  }

  // Sub-folders are searched too, since a write through a link may put its temporary file beside
  // the target in "synced".
  std::vector<std::string> hidden;
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    if (e.path().filename().string().starts_with(".")) hidden.push_back(e.path().string());
  EXPECT_EQ(hidden, std::vector<std::string>{});
}

// Whatever export writes, restore reads: a library just past the reader's old 32 MB is written and
// restored, and one past the shared limit is refused before any file is touched.
TEST_F(Backup, ExportWritesOnlyWhatRestoreReads) {
  // (32u << 20) + 1 is 33,554,433 characters in the response alone.
  ASSERT_TRUE(db::upsert_command(
      db(), {"c1", "big", "", std::string((32u << 20) + 1, 'x'), true, "everyone", 0, 0, std::nullopt}));
  const auto path = file("big.wavelark");
  ASSERT_TRUE(export_to(db(), path, fixed_time()));
  // Replacing is needed here: a merge would clash with the command "big", which is still stored.
  auto restored = restore_from(db(), path, RestoreOptions{.replace = true});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->imported_commands, 1u);

  // The limit itself is accepted and one byte more is refused. Calling the size check directly
  // spares the test from building a document of that size.
  EXPECT_TRUE(check_document_size(kMaxEntryBytes));
  auto over = check_document_size(kMaxEntryBytes + 1);
  ASSERT_FALSE(over);
  // One byte over the limit is shown as 129 MB: the size is rounded up, so the text does not claim
  // that 128 MB is more than 128 MB.
  EXPECT_EQ(over.error(),
            "This backup would hold 129 MB of records, more than the 128 MB a backup can hold, so nothing was "
            "written. Delete commands, timers or variables you no longer need, then back up again.");
}

TEST_F(Backup, PreviewCountsAndRestoreReplacingKeepsIdsWhileMergingGivesFreshOnes) {
  fill();
  const auto path = file("b.wavelark");
  ASSERT_TRUE(export_to(db(), path, fixed_time()));
  EXPECT_EQ(to_json(preview(path).value()), R"({"commands":2,"timers":1,"giveaways":1,"automations":1,"variables":1,)"
                                            R"("exportedAt":"2026-03-04T05:06:07.120+00:00"})");
  const std::string before = snapshot();

  // Edits after the backup; a replacing restore puts the backup's state back, runs of replaced
  // giveaways gone.
  ASSERT_TRUE(db::upsert_command(db(), {"c3", "later", "", "x", true, "everyone", 5, 15, std::nullopt}));
  // One record added and one removed, so the replacing restore has to delete as well as insert.
  ASSERT_TRUE(db::delete_variable(db(), "v1"));
  auto replaced = restore_from(db(), path, RestoreOptions{.replace = true});
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(to_json(*replaced), R"({"importedCommands":2,"importedTimers":1,"importedGiveaways":1,)"
                                R"("importedAutomations":1,"importedVariables":1,"skipped":0})");
  const std::string after = snapshot();
  // before ends with the run and its entry, which after no longer has, so only the front part of
  // the same length is compared.
  EXPECT_EQ(after, before.substr(0, after.size()));  // the same records, ids included
  EXPECT_EQ(count("giveaway_runs"), 0);
  EXPECT_EQ(count("giveaway_entries"), 0);

  // Merging into an empty database: every record under a new id.
  exec(
      "DELETE FROM commands; DELETE FROM timers; DELETE FROM giveaways; DELETE FROM automations; "
      "DELETE FROM variables");
  auto merged = restore_from(db(), path, RestoreOptions{});
  ASSERT_TRUE(merged) << merged.error();
  // Two commands and one variable.
  EXPECT_EQ(merged->imported_commands + merged->imported_variables, 3u);
  auto commands = db::list_commands(db()).value();
  ASSERT_EQ(commands.size(), 2u);
  // New ids are 36 characters long, so they cannot be the two-character ones from the backup.
  for (const auto& c : commands) EXPECT_TRUE(c.id != "c1" && c.id != "c2" && c.id.size() == 36) << c.id;
  // The list puts "Alpha" before "hello", so index 0 is the command that was stored with "m1".
  EXPECT_EQ(commands[0].media_id, "m1");  // written as the backup holds it

  // Kinds left out are neither deleted nor written.
  auto none = restore_from(db(), path, RestoreOptions{false, false, false, false, false, true});
  // The first five options choose the kinds and the last one is replace. Even a replacing restore
  // with no kind chosen leaves the two merged commands in place.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ImportResult{});
  EXPECT_EQ(db::list_commands(db()).value().size(), 2u);
}

TEST_F(Backup, RestoreThatFailsPartWayChangesNothing) {
  fill();
  const auto path = file("b.wavelark");
  ASSERT_TRUE(export_to(db(), path, fixed_time()));
  const std::string before = snapshot();
  // Merging clashes with the stored command names: the first command is refused.
  auto clash = restore_from(db(), path, RestoreOptions{});
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().starts_with(kNameClash)) << clash.error();
  // The text has to name the first command in list order, so the restore stops at the first clash
  // and does not collect them.
  EXPECT_EQ(clash.error(), name_clash_text("command", db::list_commands(db()).value().at(0).name));
  EXPECT_EQ(snapshot(), before);
  // Without commands the first clashing variable stops it the same way.
  clash = restore_from(db(), path, RestoreOptions{false, true, true, true, true, false});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), name_clash_text("variable", db::list_variables(db()).value().at(0).name));
  // Timers, giveaways and automations raise no clash here, so the equal snapshot also shows that
  // no merged copies of them were kept.
  EXPECT_EQ(snapshot(), before);

  // Replacing: commands, timers, giveaways and automations are already replaced when the variable with
  // a name that normalises to nothing fails; all of it is undone.
  test_support::write_zip(file("bad-var.zip"),
                          {{"backup.json", R"({"version":2,"exported_at":"x","commands":[],"timers":[],"giveaways":[],)"
                                           R"("automations":[],"variables":[{"id":"v9","name":"${}","value":""}]})"}});
  auto empty_name = restore_from(db(), file("bad-var.zip"), RestoreOptions{.replace = true});
  ASSERT_FALSE(empty_name);
  EXPECT_EQ(empty_name.error(), "Variable name is required");
  // The other four lists in that file are empty, so surviving partial work would show as missing
  // commands, timers, giveaways and automations.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Backup, BadFilesAreRefusedWithAClearTextAndChangeNothing) {
  fill();
  const std::string before = snapshot();
  // doc_head and doc_rest frame the value of "commands" in a document that is otherwise accepted;
  // "variables" may be absent. Each error therefore comes from what a case puts between or after
  // them.
  const std::string doc_head = R"({"version":2,"exported_at":"x","commands":)";
  const std::string doc_rest = R"(,"timers":[],"giveaways":[],"automations":[]})";
  // The brackets are balanced, so the depth is the only thing to object to.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;  // empty: the file holds `raw` instead
    std::string raw;
    std::string error;  // the text, or its start when it ends with "…"
  };
  // The column is that of the last character of the offending part, counted from 1. doc_head is 42
  // characters long, so in the duplicate case "[]" ends at 44, the comma is 45 and the second
  // "commands" fills 46 to 55. A missing entry is noticed at the object's closing brace, here
  // column 77. In the deep case 52 characters come before the brackets, so column 180 is the 128th
  // of them. "Backup.JSON" shows that the case of the name matters.
  const std::vector<Case> cases = {
      {"plain JSON", {}, "{\"version\":2}", "The file is not a ZIP archive."},
      {"no backup.json",
       {{"Backup.JSON", "{}"}, {"backup.json.bak", "{}"}},
       "",
       "This ZIP holds no “backup.json”, so it is not a Wavelark backup. Choose a file that “Backup now” wrote."},
      {"encrypted entry first",
       {{"notes.txt", "x", true}, {"backup.json", doc_head + "[]" + doc_rest}},
       "",
       "“notes.txt” in the ZIP archive is encrypted; only archives without a password can be read."},
      {"invalid UTF-8",
       {{"backup.json", doc_head + "[]" + doc_rest + " \xff"}},
       "",
       "“backup.json” in the ZIP archive is not UTF-8 text."},
      {"duplicate key",
       {{"backup.json", doc_head + "[]" + R"(,"commands":[])" + doc_rest}},
       "",
       "“backup.json” in the ZIP should hold Wavelark’s records, but the entry “commands” appears twice (at line 1, "
       "column 55). Choose a backup as “Backup now” wrote it; a file changed by hand or damaged cannot be restored."},
      {"200 levels deep",
       {{"backup.json", doc_head + "[]," + R"("junk":)" + deep + doc_rest}},
       "",
       "“backup.json” in the ZIP should hold Wavelark’s records, but it is nested too deeply to be read (at line 1, "
       "column 180). Choose a backup as “Backup now” wrote it; a file changed by hand or damaged cannot be restored."},
      {"zip bomb",
       {{"old/backup.json", std::string((kMaxEntryBytes) + 1, ' ')}},
       "",
       "“old/backup.json” in the ZIP archive unpacks to more than 128 MB; it is not read."},
      {"record of the wrong type",
       {{"backup.json", doc_head +
                            R"([{"id":"c","name":"n","aliases":"",)"
                            R"("response":"r","enabled":true,"permission":"everyone",)"
                            R"("globalCooldown":5,"userCooldown":15},"oops"])" +
                            doc_rest}},
       "",
       "“backup.json” in the ZIP should hold Wavelark’s records, but it has the text \"oops\" where an object belongs "
       "(at line 1, column 175). Choose a backup as “Backup now” wrote it; a file changed by hand or damaged cannot be "
       "restored."},
      {"wrongly typed field",
       {{"backup.json", doc_head + "[]" + R"(,"timers":[{"id":"t","name":"n","message":"m","intervalMins":"10"}]})"}},
       "",
       "“backup.json” in the ZIP should hold Wavelark’s records, but it has the text \"10\" where a whole number "
       "belongs (at line 1, column 109). Choose a backup as “Backup now” wrote it; a file changed by hand or damaged "
       "cannot be restored."},
      {"missing timers",
       {{"backup.json", doc_head + R"([],"giveaways":[],"automations":[]})"}},
       "",
       "“backup.json” in the ZIP should hold Wavelark’s records, but the entry “timers” is missing (at line 1, column "
       "77). Choose a backup as “Backup now” wrote it; a file changed by hand or damaged cannot be restored."},
      {"negative version",
       {{"backup.json", R"({"version":-1})"}},
       "",
       "“backup.json” in the ZIP should hold Wavelark’s records, but the number -1 is outside the range it may have "
       "(at line 1, column 13). Choose a backup as “Backup now” wrote it; a file changed by hand or damaged cannot be "
       "restored."},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since the cases all use the same file and the same
    // checks.
    SCOPED_TRACE(c.what);
    const auto path = file("bad.zip");
    if (c.entries.empty())
      test_support::write_bytes(path, c.raw);
    else
      test_support::write_zip(path, c.entries);
    auto p = preview(path);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error);
    // Replacing is the harder case: a restore that deleted records before it had read the whole
    // file would change the snapshot.
    auto r = restore_from(db(), path, RestoreOptions{.replace = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(snapshot(), before);
  }
  // Neither a missing path nor a folder gets as far as the ZIP checks; the text ends with the
  // system's own reason.
  EXPECT_EQ(preview(file("missing.zip")).error(),
            "Cannot open “" + file("missing.zip").string() + "”: No such file or directory");
  EXPECT_EQ(preview(dir_).error(), "Cannot open “" + dir_.string() + "”: Is a directory");
}

TEST_F(Backup, ReadsTheFirstQualifyingEntryOfAnyVersionAndIgnoresUnknownKeys) {
  // The version is higher than the 2 that export writes, "media" is a key the reader does not
  // know, and "variables" is absent and counts as none.
  const std::string minimal = R"({"version":99,"exported_at":"then","commands":[],"timers":[],"giveaways":[],)"
                              R"("automations":[],"media":[{"id":"m"}]})";
  // A name qualifies by its ending, so "export/mybackup.json" is taken and "readme.txt" passed
  // over. The exact name comes later with content that is no JSON: preferring it would make the
  // preview fail.
  test_support::write_zip(file("a.zip"),
                          {{"readme.txt", "hi"}, {"export/mybackup.json", minimal}, {"backup.json", "broken"}});
  auto p = preview(file("a.zip"));
  ASSERT_TRUE(p) << p.error();
  // "then" is no time at all, so exported_at is handed on as plain text and not parsed.
  EXPECT_EQ(*p, (BackupPreview{0, 0, 0, 0, 0, "then"}));
}

}  // namespace
}  // namespace wavelark::backup

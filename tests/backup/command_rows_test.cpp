// The five backup and import rows of the command table, end to end through the dispatcher.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "core/control_hub.hpp"
#include "db/schema.hpp"
#include "db/storage.hpp"
#include "overlay/overlay_hub.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"
#include "window_api/dispatch.hpp"

namespace wavelark::window_api {
namespace {

// Runs commands by name through the dispatcher against an in-memory database and compares the JSON
// text that comes back. SetUp registers the state the handlers work on, call() turns the
// asynchronous reply into a return value, and the tests reach into the same database to seed rows
// or count them. Backup and zip files are written under the temporary home, so each path a test
// passes exists only for that test.
struct Rows : ::testing::Test {
  test_support::TempHome home;
  test_support::RecordingShell shell;
  net::Runtime runtime{1};
  // Declared after the shell and the runtime because it is built from both; members are
  // constructed in this order and destroyed in reverse.
  core::App app{shell, runtime};

  void SetUp() override {
    auto db = db::Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db::migrate(*db));
    app.register_state(std::make_shared<core::AppState>(std::move(*db),
                                                        std::make_shared<overlay::OverlayHub>("media", 1919),
                                                        core::ControlHub::create(1920, false, "")));
  }

  // Blocks the test thread on a future that the reply callback fulfils. An unknown name, or no
  // reply within five seconds, becomes a failed Answer, so the test fails with a reason instead of
  // hanging.
  Answer call(std::string name, const nlohmann::json& args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    // Arguments travel as serialized JSON, and answers come back as text too, which is why
    // expectations written as raw strings depend on key order.
    Invocation inv{std::move(name), args.dump(), [&p](Answer a) { p.set_value(std::move(a)); }};
    if (!dispatch_command(app, inv)) return fail("no such command");
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fail("no answer");
    return f.get();
  }

  std::size_t commands() {
    auto db = app.state()->db.lock();
    return db::list_commands(*db).value().size();
  }
};

// A damaged table costs only its own kind: the export takes everything else and names what it left out.
TEST_F(Rows, AnExportOfADamagedDatabaseTakesWhatItCanReadAndNamesTheRest) {
  {
    // The inner block ends the lock's lifetime before the export is dispatched, since the command
    // works on this same database.
    auto db = app.state()->db.lock();
    ASSERT_TRUE(db::upsert_command(*db, {"", "hello", "", "hi", true, "everyone", 5, 15, std::nullopt}));
    ASSERT_TRUE(db::upsert_variable(*db, {"", "deaths", "3"}));
    // The commands table's first page is now an index's page, as after a torn write: reading the table
    // finds a damaged file, while the schema and the other tables read as before.
    ASSERT_TRUE(db->exec("PRAGMA writable_schema = ON"));
    // Only the row named commands is changed: it takes the root page of whichever index the
    // subquery returns first.
    ASSERT_TRUE(
        db->exec("UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE type = "
                 "'index' LIMIT 1) WHERE name = 'commands'"));
    // RESET also makes SQLite reparse the schema, so this open connection starts using the altered
    // root page.
    ASSERT_TRUE(db->exec("PRAGMA writable_schema = RESET"));
  }
  const std::string path = (home.root() / "rescue.wavelark").string();
  EXPECT_EQ(call("export_backup", {{"path", path}}), Answer(R"({"leftOut":["commands"]})"));
  auto preview = call("preview_backup", {{"path", path}});
  ASSERT_TRUE(preview) << preview.error();
  // The counts come from the exported file: the seeded command is missing, while the variable from
  // the intact table is there.
  EXPECT_EQ(nlohmann::json::parse(*preview)["commands"], 0);
  EXPECT_EQ(nlohmann::json::parse(*preview)["variables"], 1);
}

TEST_F(Rows, BackupExportPreviewAndRestore) {
  {
    auto db = app.state()->db.lock();
    ASSERT_TRUE(db::upsert_command(*db, {"", "hello", "", "hi", true, "everyone", 5, 15, std::nullopt}));
  }
  const std::string path = (home.root() / "backup.wavelark").string();
  // A complete export answers null; the leftOut object appears when a table could not be read.
  EXPECT_EQ(call("export_backup", {{"path", path}}), Answer("null"));
  auto preview = call("preview_backup", {{"path", path}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(nlohmann::json::parse(*preview)["commands"], 1);

  nlohmann::json args = {{"path", path},
                         {"includeCommands", true},
                         {"includeTimers", true},
                         {"includeGiveaways", true},
                         {"includeAutomations", true},
                         {"includeVariables", true},
                         {"replace", true}};
  EXPECT_EQ(call("restore_backup", args),
            Answer(R"({"importedCommands":1,"importedTimers":0,"importedGiveaways":0,"importedAutomations":0,)"
                   R"("importedVariables":0,"skipped":0})"));
  // A missing flag is refused before the file is looked at.
  args.erase("replace");
  // With no file at this path, reading it first would give a different error from the one about
  // the missing flag.
  args["path"] = (home.root() / "absent").string();
  EXPECT_EQ(call("restore_backup", args),
            Answer(fail("The request “restore_backup” came without its “replace”, so nothing was done. Restart "
                        "Wavelark and try again.")));
  // Still one row: the restore replaced the seeded command instead of adding a second, and the
  // refused call changed nothing.
  EXPECT_EQ(commands(), 1u);
}

TEST_F(Rows, StreamElementsPreviewAndImport) {
  const auto path = home.root() / "export.zip";
  test_support::write_zip(path, {{"custom-commands.json", R"([{"command":"!Lurk","reply":"{user} lurks"}])"}});
  // The preview uses the command's name as its id, keeps the "!" and the capital, and reports it
  // enabled though the export has no such field.
  EXPECT_EQ(call("parse_streamelements_zip", {{"path", path.string()}}),
            Answer(R"({"commands":[{"id":"!Lurk","name":"!Lurk","response":"{user} lurks","enabled":true}],)"
                   R"("timers":[],"variables":[],"automations":[]})"));
  nlohmann::json args = {{"path", path.string()},
                         {"commandIds", {"!Lurk"}},
                         {"timerIds", nlohmann::json::array()},
                         {"variableIds", nlohmann::json::array()},
                         {"automationIds", nlohmann::json::array()},
                         {"onCollision", "skip"}};
  EXPECT_EQ(call("import_streamelements", args),
            Answer(R"({"importedCommands":1,"importedTimers":0,"importedGiveaways":0,"importedAutomations":0,)"
                   R"("importedVariables":0,"skipped":0})"));
  // A bare string in place of a one-element list, so the request fails on the argument's type.
  args["commandIds"] = "!Lurk";
  auto refused = call("import_streamelements", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The request “import_streamelements” sent something unusable as “commandIds”. Wavelark could not read "
            "this: it has the text \"!Lurk\" where a list belongs. Restart Wavelark and try again.");
  EXPECT_EQ(commands(), 1u);
}

}  // namespace
}  // namespace wavelark::window_api

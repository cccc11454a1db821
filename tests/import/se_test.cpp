// The StreamElements export: archives built here, read into the preview's four lists, and imported into a
// real, migrated database.
#include "import/se_import.hpp"

#include <gmock/gmock.h>

#include <gtest/gtest.h>
#include "core/readable_error.hpp"

#include "db/schema.hpp"
#include "db/storage.hpp"
#include "db/temp_db.hpp"
#include "support/zip_builder.hpp"

namespace wavelark::import::se {
namespace {

using test_support::ZipEntry;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Builds ZIP archives in a temporary folder and takes them through both stages of the import.
// Parsing turns an archive into preview rows with ids; importing takes such ids with the path of
// the archive, reads the file again and writes the chosen rows to the database. Other tests call
// the helpers for entry lookup, alert names and placeholders directly. The large sample export
// serves the preview, the clash and the rollback tests, so a change to it alters what all three
// expect.
std::string repeated(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Paths mix folders, separators and letter case, so finding the files is tested along with reading
// them. Some records lack an "_id" on purpose: the id is then made from other fields, such as the
// raw command text with its blanks, and the import tests must select the record by exactly that
// text. Raid and cheer messages occur twice to show that the first one found is kept.
const std::vector<ZipEntry> kRichExport = {
    {"export\\custom-commands.json",
     R"x([{"_id":"c1","command":"!Hello","reply":"Hi {user}","enabled":true,"cooldown":{"user":0,"global":-3},)x"
     R"x("accessLevel":1500},{"command":" !!Shout ","reply":"$(name) shouts","accessLevel":399,"extra":{"x":[1]}}])x"},
    {"Export/timers.json",
     R"x([{"_id":"t1","name":"Promo","message":"  ","messages":["  Hi {user} ","","Bye $(name)"],"interval":0,)x"
     R"x("online":{"enabled":true,"interval":0},"offline":{"enabled":false,"interval":20},"chatLines":2,)x"
     R"x("enabled":false},{}])x"},
    {"variables.json",
     R"x([{"_id":"v1","name":"${Coins}","value":"5"},{"name":"${}","value":"x"},{"name":"Deaths","value":"0"}])x"},
    {"chat-alerts.json", R"x({"type":"chatalerts","options":{"subscriber":{"message":"Thanks {user}!"},)x"
                         R"x("raid":{"enabled":false,"message":"Raid!"},"follower":{"message":"x"}}})x"},
    {"settings/Alerts-module.json",
     R"x({"modules":[{"data":{"items":[{"name":"Chat Alert","config":{"bits":{"text":"bits {name}"},)x"
     R"x("cheer":{"message":"cheer"}}}]}}]})x"},
    // Never a candidate (and not UTF-8): reading it would fail the preview.
    {"__MACOSX/more/._alerts.json", "\x00\x05\x16\x07\xff\xfe"},
    {"more/alerts.json",
     R"x({"type":"alerts","enabled":false,"settings":{"Ad-Break":{"messages":[{"msg":"ad {user}"}]},)x"
     R"x("host":{"message":"h"}},"events":{"go_live":"We are live $(user)","Stream Offline":true},)x"
     R"x("modules":{"type":"x","raid":{"message":"second raid"},"ad_end":{"reply":"back"}}})x"},
};

class Se : public testkit::TempDb {
 protected:
  void SetUp() override {
    TempDb::SetUp();
    // The list and upsert calls need the tables, so a failed migration stops the test here.
    ASSERT_TRUE(db::migrate(db()));
  }
  // Archives with the default name share one path, so a test that needs two of them at once has to
  // name one.
  fs::path archive(const std::vector<ZipEntry>& entries, const std::string& name = "export.zip") {
    test_support::write_zip(dir_ / name, entries);
    return dir_ / name;
  }
  // Joins the four lists that an import can change into one text. Two equal snapshots mean that no
  // command, timer, automation or variable was added, removed or altered in between.
  std::string snapshot() {
    return models::to_json(db::list_commands(db()).value()) + models::to_json(db::list_timers(db()).value()) +
           models::to_json(db::list_automations(db()).value()) + models::to_json(db::list_variables(db()).value());
  }
};

// Promo shows the fallbacks for timers: its own message is blank, so the list is trimmed, stripped
// of empty parts and joined with " | ", and since both its interval and the online one are 0, the
// offline 20 counts. The empty timer object still gives a row, with interval 10. The variable
// "${}" has no name left once the wrapping is removed and is dropped.
TEST_F(Se, PreviewFindsEveryKindWhereverTheExportPutsIt) {
  auto preview = parse_se_zip(archive(kRichExport));
  ASSERT_TRUE(preview) << preview.error();
  // Comparing the whole text also pins the order of rows and keys. In "more/alerts.json" the
  // switch at the top is off, which disables the ad_start and stream_online rows, while the ad_end
  // row found under "modules" stays enabled. "Stream Offline" has true where a message belongs and
  // gives no row, and neither do the follower and host alerts, which have no trigger.
  EXPECT_EQ(
      to_json(*preview),
      R"x({"commands":[{"id":"c1","name":"!Hello","response":"Hi {user}","enabled":true},)x"
      R"x({"id":" !!Shout ","name":" !!Shout ","response":"$(name) shouts","enabled":true}],)x"
      R"x("timers":[{"id":"t1","name":"Promo","message":"Hi ${user} | Bye ${user}","interval":20,"enabled":false},)x"
      R"x({"id":":10","name":"Timer 10","message":"","interval":10,"enabled":true}],)x"
      R"x("variables":[{"id":"v1","name":"coins","value":"5"},{"id":"Deaths","name":"deaths","value":"0"}],)x"
      R"x("automations":[)x"
      R"x({"id":"se-alert:raid","name":"SE raid","triggerType":"raid","actionPayload":"Raid!","enabled":false},)x"
      R"x({"id":"se-alert:subscribe","name":"SE subscriber","triggerType":"subscribe",)x"
      R"x("actionPayload":"Thanks ${user}!","enabled":true},)x"
      R"x({"id":"se-alert:cheer","name":"SE bits","triggerType":"cheer","actionPayload":"bits ${user}",)x"
      R"x("enabled":true},)x"
      R"x({"id":"se-alert:ad_start","name":"SE Ad-Break","triggerType":"ad_start","actionPayload":"ad ${user}",)x"
      R"x("enabled":false},)x"
      R"x({"id":"se-alert:stream_online","name":"SE go_live","triggerType":"stream_online",)x"
      R"x("actionPayload":"We are live ${user}","enabled":false},)x"
      R"x({"id":"se-alert:ad_end","name":"SE ad_end","triggerType":"ad_end","actionPayload":"back",)x"
      R"x("enabled":true}]})x");
}

// The indexed lookup answers as a walk over the entries would: the first entry in the directory whose name
// ends with the text, and an entry that cannot be opened fails the lookup only when the walk would meet it.
TEST_F(Se, LookupBySuffixTakesTheFirstEntryAndOpensOnlyWhatAWalkWould) {
  // The order of the entries matters. A third value of true encrypts the entry, and "secret.txt"
  // sits between the names that can be found and "after.json".
  const std::vector<ZipEntry> entries = {
      {"a\\old-timers.json", "1"}, {"timers.json", "2"},      {"timers.json.bak", "3"}, {"x/b-alert.json", "4"},
      {"b-alert.json", "5"},       {"secret.txt", "6", true}, {"after.json", "7"},      {"x\\b-alert.json", "8"},
  };
  struct Case {
    const char* suffix;
    std::optional<std::string> text;  // none: no entry ends with it
    std::string error;                // the start of the error text instead
  };
  // "timers.json" yields "1", because "a\\old-timers.json" comes earlier and also ends with that
  // text; an exact name gets no preference. "/old-timers.json" finds the same entry, so a
  // backslash in a stored name counts as a slash. An empty suffix fits the very first entry. The
  // last two cases have no match before the encrypted entry and therefore fail on it.
  const Case cases[] = {
      {"timers.json", "1", ""},
      {"/old-timers.json", "1", ""},
      {"timers.json.bak", "3", ""},
      {"b-alert.json", "4", ""},
      {"", "1", ""},
      {"after.json", std::nullopt, "“secret.txt” in the ZIP archive is encrypted"},
      {"missing.json", std::nullopt, "“secret.txt” in the ZIP archive is encrypted"},
  };
  auto path = archive(entries);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    // A fresh reader for each case keeps one lookup from helping or spoiling the next.
    auto zip = backup::ZipReader::open(path).value();
    auto got = read_zip_file(zip, c.suffix);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), ::testing::StartsWith(c.error));
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.text);
  }
  // One lookup object serves many lookups, each as if alone.
  auto zip = backup::ZipReader::open(path).value();
  EntryLookup lookup(zip);
  EXPECT_EQ(lookup.read("b-alert.json").value(), "4");
  // The failed lookup must not stick: the next one asks for a name that lies before the encrypted
  // entry and still gets its answer.
  EXPECT_FALSE(lookup.read("after.json"));
  EXPECT_EQ(lookup.read("timers.json").value(), "1");
}

// The whole name must match after the clean-up: "Sub-Gift" becomes "subgift" and fits, while
// "subscriberx" does not pass for "subscriber". A null trigger marks names that must give no row.
TEST(SeAlerts, NamesMapToTriggersAfterLowerCasingAndDroppingBlanksHyphensAndUnderscores) {
  const std::pair<const char*, const char*> cases[] = {
      {"Sub-Gift", "subscribe"},
      {"sub_gift", "subscribe"},
      {"Sub Gift", "subscribe"},
      {"RESUB", "subscribe"},
      {"subscriptions", "subscribe"},
      {"Raids", "raid"},
      {"cheerBits", "cheer"},
      {"bits", "cheer"},
      {"Live Announcement", "stream_online"},
      {"end-stream", "stream_offline"},
      {"Commercial Start", "ad_start"},
      {"ad_break_end", "ad_end"},
      {"follow", nullptr},
      {"tip", nullptr},
      {"host", nullptr},
      {"subscriberx", nullptr},
      {"ÄD END", nullptr},
  };
  for (const auto& [name, trigger] : cases) {
    SCOPED_TRACE(name);
    // The list starts empty for each name, because a trigger that already has a row is not added
    // again and several names here share one.
    std::vector<SeAutomationPreview> rows;
    push_automation_preview(rows, name, nlohmann::json("  hello  "), true);
    if (!trigger) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].trigger_type, trigger);
    EXPECT_EQ(rows[0].id, std::string("se-alert:") + trigger);
    // The visible name keeps the spelling of the export; the cleaned form serves the matching
    // alone.
    EXPECT_EQ(rows[0].name, std::string("SE ") + name);
    EXPECT_EQ(rows[0].action_payload, "hello");
  }
  // No usable message: nothing, and the trigger stays free for a later alert.
  std::vector<SeAutomationPreview> rows;
  push_automation_preview(rows, "raid", nlohmann::json(true), true);
  // Neither field helps: the message is blank, and the text is an object without a known message
  // key inside.
  push_automation_preview(rows, "raid", nlohmann::json::parse(R"x({"message":" ","text":{"a":"x"}})x"), true);
  EXPECT_TRUE(rows.empty());
  // The search goes on through the list: the first element yields no text, so the second supplies
  // " go ", which is trimmed to "go".
  push_automation_preview(rows, "raids", nlohmann::json::parse(R"x([{"text":{"a":1}},{"msg":" go "}])x"), false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action_payload, "go");
}

// Matching depends on letter case, so {USER} stays. Outer blanks also stay, which means trimming
// is done elsewhere.
TEST(SeText, UserPlaceholdersBecomeTheTemplateForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hi {user}", "Hi ${user}"},
      {"{name} {username} $(user) $(name)", "${user} ${user} ${user} ${user}"},
      {" {USER} $(channel) ", " {USER} $(channel) "},
      {"{{user}}", "{${user}}"},
  };
  // The replacement itself contains "{user}", so replaced text must not be scanned again, or
  // "${user}" would gain a second dollar sign. In "{{user}}" just the inner pair is taken.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_se_message(in), out) << in;
}

TEST_F(Se, BadExportsNameTheFileAndWhatIsWrongWithIt) {
  // The nesting is real JSON with matching brackets, so depth is the one thing wrong with it.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;  // a part of the text
  };
  // The columns follow two patterns. For a text or number it is the last character of the value:
  // in [{"command":"a"},"b"] the "b" ends at 20. For a list or object it is the number of
  // characters before it, so 0 for an object that opens the document, and 1 + 20000 * 3 = 60001
  // for the first record over the limit. In the last case the command goes unseen because the
  // capitals in the file name do not match, and the broken "bot-alerts.json" does not turn the
  // result into a JSON error.
  const std::vector<Case> cases = {
      {"commands under a key",
       {{"custom-commands.json", R"x({"commands":[]})x"}},
       "“custom-commands.json” in the ZIP should hold a list of commands, but it has an object where a list belongs "
       "(at "
       "line 1, column 0)."},
      {"a command that is no object",
       {{"custom-commands.json", R"x([{"command":"a"},"b"])x"}},
       "it has the text \"b\" where an object belongs (at line 1, column 20)"},
      {"a command in array form",
       {{"custom-commands.json", R"x([["c1","!a"]])x"}},
       "it has a list where an object belongs (at line 1, column 1)"},
      {"null schedule",
       {{"c/custom-commands.json", "[]"}, {"timers.json", R"x([{"online":null}])x"}},
       "“timers.json” in the ZIP should hold a list of timers, but it has nothing (null) where an object belongs"},
      {"interval as text",
       {{"timers.json", R"x([{"interval":"10"}])x"}},
       "it has the text \"10\" where a whole number belongs (at line 1, column 17)"},
      {"fractional chat lines",
       {{"timers.json", R"x([{"chatLines":2.5}])x"}},
       "it has the number 2.5 where a whole number belongs (at line 1, column 17)"},
      {"variable name twice",
       {{"variables.json", R"x([{"name":"a","other":1,"name":"b"}])x"}},
       "“variables.json” in the ZIP should hold a list of variables, but the entry “name” appears twice"},
      {"200 levels deep",
       {{"custom-commands.json", "[{\"x\":" + deep + "}]"}},
       "it is nested too deeply to be read (at line 1, column 133)"},
      {"encrypted entry",
       {{"notes.txt", "x", true}, {"variables.json", "[]"}},
       "“notes.txt” in the ZIP archive is encrypted"},
      {"resource fork before the alerts",
       {{"__MACOSX/x/._chat-alerts.json", "\xff\xfe"}, {"chat-alerts.json", R"x({"raid":"hi"})x"}},
       "“__MACOSX/x/._chat-alerts.json” in the ZIP archive is not UTF-8 text."},
      {"zip bomb",
       {{"variables.json", std::string(backup::kMaxEntryBytes + 1, ' ')}},
       "“variables.json” in the ZIP archive unpacks to more than 128 MB; it is not read."},
      {"too many records",
       {{"variables.json", "[" + repeated("{},", 20000) + "{}]"}},
       "it holds more than 20000 records, more than one import takes (at line 1, column 60001)"},
      {"nothing usable",
       {{"readme.json", "[]"},
        {"Custom-Commands.json", R"x([{"command":"a"}])x"},
        {"chat-alerts.json", R"x({"raid":{"message":"  "},"follow":{"message":"x"}})x"},
        {"bot-alerts.json", "not json"}},
       std::string(kNothingImportable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = archive(c.entries);
    auto preview = parse_se_zip(path);
    ASSERT_FALSE(preview);
    EXPECT_THAT(preview.error(), HasSubstr(c.error));
    // Beyond the expected wording, the text must not count as a raw error, so that users get a
    // readable sentence.
    EXPECT_FALSE(core::is_raw_error(preview.error())) << preview.error();
  }
  test_support::write_bytes(dir_ / "plain.json", "[]");
  EXPECT_EQ(parse_se_zip(dir_ / "plain.json").error(), "The file is not a ZIP archive.");
}

// The levels are not a plain "at least" scale: exactly 1500 gives the broadcaster, yet 1501 falls
// back to everyone. The pairs 400 and 399, and 300 and 299, sit on both sides of a boundary.
// Negative and missing levels also mean everyone.
TEST_F(Se, ImportMapsAccessLevelsCooldownsAndNames) {
  auto path = archive(
      {{"custom-commands.json", R"x([{"command":"l1500","accessLevel":1500},{"command":"l1501","accessLevel":1501},)x"
                                R"x({"command":"l1000","accessLevel":1000},{"command":"l500","accessLevel":500},)x"
                                R"x({"command":"l400","accessLevel":400},{"command":"l399","accessLevel":399},)x"
                                R"x({"command":"l300","accessLevel":300},{"command":"l299","accessLevel":299},)x"
                                R"x({"command":"lneg","accessLevel":-5},{"command":"lnone"},)x"
                                R"x({"command":" !!Cool ","cooldown":{"user":1,"global":2},"reply":"Hi {user}"}])x"}});
  // None of these commands has an "_id", so the command text is the id, and " !!Cool " must be
  // passed with its blanks and exclamation marks.
  const std::vector<std::string> ids = {"l1500", "l1501", "l1000", "l500",  "l400",    "l399",
                                        "l300",  "l299",  "lneg",  "lnone", " !!Cool "};
  auto r = import_selected(db(), path, ids, {}, {}, {}, "skip");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported_commands, 11u);
  // Keyed by the stored name, which is trimmed, lower-cased and freed of leading exclamation
  // marks: " !!Cool " is found as "cool".
  std::map<std::string, models::ChatCommand> by_name;
  for (auto& c : db::list_commands(db()).value()) by_name[c.name] = c;
  const std::pair<const char*, const char*> permissions[] = {
      {"l1500", "broadcaster"}, {"l1501", "everyone"}, {"l1000", "mod"}, {"l500", "mod"},
      {"l400", "sub"},          {"l399", "vip"},       {"l300", "vip"},  {"l299", "everyone"},
      {"lneg", "everyone"},     {"lnone", "everyone"},
  };
  // A missing name does not crash the lookup: operator[] inserts an empty command, and the
  // comparison then reports the difference.
  for (const auto& [name, permission] : permissions) EXPECT_EQ(by_name[name].permission, permission) << name;
  // Without a cooldown in the export a command gets 5 seconds for everybody and 15 for each user.
  EXPECT_EQ(by_name["l1500"].global_cooldown, 5);
  EXPECT_EQ(by_name["l1500"].user_cooldown, 15);
  EXPECT_EQ(by_name["cool"].global_cooldown, 2);
  EXPECT_EQ(by_name["cool"].user_cooldown, 1);
  // The import rewrites the placeholder, whereas the preview shows the response of a command as it
  // was exported.
  EXPECT_EQ(by_name["cool"].response, "Hi ${user}");
  EXPECT_EQ(by_name["cool"].aliases, "");
  EXPECT_FALSE(by_name["cool"].media_id);
}

TEST_F(Se, ImportSkipsOrOverwritesClashesTimersIncludedByNameAndMessage) {
  // The stored rows clash with the export by cleaned name (shout, coins) and by trigger (raid).
  // Their other fields differ from what the import writes, so an overwrite is visible field by
  // field.
  ASSERT_TRUE(db::upsert_command(db(), {"e1", "shout", "a,b", "old", true, "mod", 9, 9, "m1"}));
  ASSERT_TRUE(db::upsert_variable(db(), {"ev", "coins", "100"}));
  ASSERT_TRUE(db::upsert_automation(db(), {"ea", "Old raid", "raid", "chat", "old", true, 30}));
  // Same trigger, but an action of kind "media". It must not be mistaken for the chat automation
  // that the imported raid alert replaces.
  ASSERT_TRUE(db::upsert_automation(db(), {"em", "Raid clip", "raid", "media", "clip", true, 0}));
  auto path = archive(kRichExport);
  const std::vector<std::string> commands = {"c1", " !!Shout "}, timers = {"t1", ":10"}, variables = {"v1", "Deaths"},
                                 automations = {"se-alert:raid",     "se-alert:subscribe",     "se-alert:cheer",
                                                "se-alert:ad_start", "se-alert:stream_online", "se-alert:ad_end"};

  auto skipped = import_selected(db(), path, commands, timers, variables, automations, "skip");
  ASSERT_TRUE(skipped) << skipped.error();
  // The three skipped rows are shout, coins and the raid automation. That leaves one command, both
  // timers, five of the six automations and one variable.
  EXPECT_EQ(backup::to_json(*skipped), R"x({"importedCommands":1,"importedTimers":2,"importedGiveaways":0,)x"
                                       R"x("importedAutomations":5,"importedVariables":1,"skipped":3})x");
  auto timers_now = db::list_timers(db()).value();
  ASSERT_EQ(timers_now.size(), 2u);
  // A timer without a name is stored as "Imported 10", although the preview calls it "Timer 10".
  EXPECT_EQ(timers_now[0].name, "Imported 10");
  EXPECT_FALSE(timers_now[0].live_only);
  EXPECT_EQ(timers_now[1].name, "Promo");
  EXPECT_EQ(timers_now[1].message, "Hi ${user} | Bye ${user}");
  EXPECT_EQ(timers_now[1].interval_mins, 20);
  EXPECT_EQ(timers_now[1].min_chat_lines, 2);
  // The export enables the online schedule and disables the offline one, which makes this timer
  // run during live streams alone.
  EXPECT_TRUE(timers_now[1].live_only);
  EXPECT_FALSE(timers_now[1].enabled);

  // The same timers again under "skip": they exist now (same name and message), so nothing is added.
  auto again = import_selected(db(), path, {}, timers, {}, {}, "skip");
  ASSERT_TRUE(again) << again.error();
  // The last field counts the skipped rows, here the two timers.
  EXPECT_EQ(*again, (backup::ImportResult{0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(db::list_timers(db()).value(), timers_now);

  auto overwritten = import_selected(db(), path, commands, timers, variables, automations, "overwrite");
  ASSERT_TRUE(overwritten) << overwritten.error();
  // The fields are commands, timers, giveaways, automations, variables and skipped rows. Rows
  // written over a stored one count as imported.
  EXPECT_EQ(*overwritten, (backup::ImportResult{2, 2, 0, 6, 2, 0}));
  auto timers_after = db::list_timers(db()).value();
  ASSERT_EQ(timers_after.size(), 2u);  // written over the stored ones, under their ids
  EXPECT_EQ(timers_after[1].id, timers_now[1].id);
  EXPECT_EQ(db::list_commands(db()).value().size(), 2u);
  auto commands_now = db::list_commands(db()).value();
  // Overwriting keeps the id and replaces the rest. The aliases "a,b" and the media id are
  // cleared, the cooldowns go from 9 and 9 to the defaults 5 and 15, and "mod" becomes "vip"
  // because the exported level is 399.
  EXPECT_EQ(models::to_json(commands_now[1]),
            R"x({"id":"e1","name":"shout","aliases":"","response":"${user} shouts","enabled":true,)x"
            R"x("permission":"vip","globalCooldown":5,"userCooldown":15,"mediaId":null})x");
  auto automations_now = db::list_automations(db()).value();
  ASSERT_EQ(automations_now.size(), 7u);  // five from the first run, the two stored ones
  // Searched by id, since this also proves that the stored row was reused and not replaced by a
  // new one.
  auto raid = std::find_if(automations_now.begin(), automations_now.end(),
                           [](const models::Automation& a) { return a.id == "ea"; });
  ASSERT_NE(raid, automations_now.end());
  // The cooldown of 30 is reset to 0, and the automation is now off because the exported raid
  // alert was disabled.
  EXPECT_EQ(*raid, (models::Automation{"ea", "SE raid", "raid", "chat", "Raid!", false, 0}));
  auto variables_now = db::list_variables(db()).value();
  ASSERT_EQ(variables_now.size(), 2u);
  // The stored variable keeps its id and takes the exported value.
  EXPECT_EQ(variables_now[0], (models::CustomVariable{"ev", "coins", "5"}));
}

TEST_F(Se, ImportThatFailsPartWayKeepsNothing) {
  // This row provides the clash; "hello" is free and gets written before it.
  ASSERT_TRUE(db::upsert_command(db(), {"e1", "shout", "", "old", true, "mod", 9, 9, std::nullopt}));
  const std::string before = snapshot();
  // "Skip" is neither choice: the clashing command meets the unique name after "hello" was written.
  auto rich = archive(kRichExport);
  auto clash = import_selected(db(), rich, {"c1", " !!Shout "}, {"t1"}, {}, {}, "Skip");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "UNIQUE constraint failed: commands.name");
  // All writes of one import stand or fall together, so the "hello" written before the clash must
  // be gone again.
  EXPECT_EQ(snapshot(), before);

  // The commands are written before the timers document turns out broken.
  auto broken = archive({{"custom-commands.json", R"x([{"command":"new"}])x"}, {"timers.json", "[{]"}}, "broken.zip");
  // No timer is selected, yet the broken timers document still fails the import and takes the new
  // command back with it.
  auto r = import_selected(db(), broken, {"new"}, {}, {}, {}, "skip");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("is not valid JSON (at line 1, column 3)"));
  EXPECT_EQ(snapshot(), before);

  // Nothing is selected here either; the missing archive is an error by itself and is reported
  // with the text of the system.
  auto missing = import_selected(db(), dir_ / "gone.zip", {}, {}, {}, {}, "skip");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace wavelark::import::se

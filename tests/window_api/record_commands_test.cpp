// The record commands through the real table: list, upsert and delete for each of the five kinds.
#include <regex>

#include "support/command_table_fixture.hpp"

namespace wavelark::window_api {
namespace {

using json = nlohmann::json;
using RecordFixture = test_support::TableFixture;

// Matches a lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
// or b. It is used with regex_match, so text before or after the id fails as well.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Builds a complete command record with an empty id, which asks upsert to create a new one.
// Callers change or erase a single field, so a refusal can be traced to that field. Keep the keys
// complete: the first test compares their number with the stored record's.
json command(std::string name) {
  return {{"id", ""},          {"name", std::move(name)},  {"aliases", ""},       {"response", "hi ${user}"},
          {"enabled", true},   {"permission", "everyone"}, {"globalCooldown", 0}, {"userCooldown", 0},
          {"mediaId", nullptr}};
}

// One row of the table below: the three command names of a kind, the argument key its upsert
// expects, and a record to save.
struct Kind {
  const char* list;
  const char* upsert;
  const char* remove;
  const char* key;
  json record;
  // The key expected right after "id" in the answer; it is "title" for giveaways and "name" for
  // the other rows.
  const char* first_key_after_id;
};

// Runs the same round trip for each row: empty list, upsert, list of one, delete, empty list. The
// rows share one fixture, so a kind that showed another kind's records would fail its first or
// last list check.
TEST_F(RecordFixture, EveryKindListsUpsertsAndDeletes) {
  register_state();
  const Kind kinds[] = {
      {"list_commands", "upsert_command", "delete_command", "cmd", command("hello"), "name"},
      {"list_timers",
       "upsert_timer",
       "delete_timer",
       "timer",
       {{"id", ""},
        {"name", "Socials"},
        {"message", "follow!"},
        {"intervalMins", 10},
        {"minChatLines", 0},
        {"enabled", true},
        {"liveOnly", false}},
       "name"},
      {"list_giveaways",
       "upsert_giveaway",
       "delete_giveaway",
       "gw",
       {{"id", ""},
        {"title", "Key"},
        {"prize", "A key"},
        {"entryCommand", " Enter "},
        {"drawCommand", ""},
        {"durationMins", 0},
        {"winnerCount", 1},
        {"eligibility", "everyone"},
        {"excludeMods", false},
        {"confirmEntry", true},
        {"announceTemplate", "${winner}"},
        {"enabled", true}},
       "title"},
      {"list_automations",
       "upsert_automation",
       "delete_automation",
       "auto",
       {{"id", ""},
        {"name", "Thanks"},
        {"triggerType", "raid"},
        {"actionType", "chat"},
        {"actionPayload", "thanks ${user}"},
        {"enabled", true},
        {"cooldownSecs", 0}},
       "name"},
      {"list_variables",
       "upsert_variable",
       "delete_variable",
       "var",
       {{"id", ""}, {"name", "${ Discord }"}, {"value", "https://discord.example"}},
       "name"},
  };
  // The trace holds the upsert name, since the expectations in the loop look alike for every row
  // and a failure would not show which kind broke.
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.upsert);
    EXPECT_EQ(ok(k.list), json::array());
    // Kept as auto on purpose: nlohmann::json sorts its object keys, so storing the answer in a
    // `json` would lose the order that is checked below.
    auto stored = ok(k.upsert, {{k.key, k.record}});
    const std::string id = stored["id"];
    EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
    // The answer is the record's own writer: its keys in their fixed order.
    EXPECT_EQ(std::next(stored.begin()).key(), k.first_key_after_id);
    // Equal key counts show that the answer neither drops a field that was sent nor adds one.
    EXPECT_EQ(stored.size(), k.record.size());
    auto listed = ok(k.list);
    // Must be an ASSERT, because the next line indexes element 0, which an empty array does not
    // have.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], stored);
    EXPECT_EQ(ok(k.remove, {{"id", id}}), nullptr);
    // Deleting an id that does not exist succeeds with null too, so a repeated delete is no error
    // for the caller.
    EXPECT_EQ(ok(k.remove, {{"id", "no-such-id"}}), nullptr);
    EXPECT_EQ(ok(k.list), json::array());
  }
}

TEST_F(RecordFixture, UpsertsNormaliseWhatTheStorageNormalises) {
  register_state();
  // Blanks, both exclamation marks and the capitals go: "  !!HeLLo" is stored as "hello".
  auto cmd = ok("upsert_command", {{"cmd", command("  !!HeLLo")}});
  EXPECT_EQ(cmd["name"], "hello");
  auto blank_media = command("clip");
  blank_media["mediaId"] = "   ";
  EXPECT_EQ(ok("upsert_command", {{"cmd", blank_media}})["mediaId"], nullptr);
  // The same name after normalisation is SQLite's own refusal, and nothing changes.
  EXPECT_EQ(error("upsert_command", {{"cmd", command("!HELLO")}}),
            "A command named “hello” already exists. Choose another name, or edit the existing command.");
  // The two are "hello" and "clip"; the refused "!HELLO" added nothing.
  EXPECT_EQ(ok("list_commands").size(), 2u);

  auto gw = ok("upsert_giveaway", {{"gw",
                                    {{"id", ""},
                                     {"title", "T"},
                                     {"prize", ""},
                                     {"entryCommand", " Enter "},
                                     {"drawCommand", ""},
                                     {"durationMins", 5},
                                     {"winnerCount", 1},
                                     {"eligibility", "everyone"},
                                     {"excludeMods", false},
                                     {"confirmEntry", true},
                                     {"announceTemplate", ""},
                                     {"enabled", true}}}});
  // " Enter " is trimmed, lower-cased and given the missing "!".
  EXPECT_EQ(gw["entryCommand"], "!enter");
  // An empty draw command stays empty and does not turn into a lone "!".
  EXPECT_EQ(gw["drawCommand"], "");

  // The "${ }" wrapper and the blanks inside it are removed before the name is lower-cased. With
  // "${}" nothing is left, so the next call is refused as having no name.
  EXPECT_EQ(ok("upsert_variable", {{"var", {{"id", ""}, {"name", "${ MyVar }"}, {"value", "v"}}}})["name"], "myvar");
  EXPECT_EQ(error("upsert_variable", {{"var", {{"id", ""}, {"name", "${}"}, {"value", "v"}}}}),
            "Variable name is required");

  json timer{{"id", "fixed-id"},  {"name", "t"},     {"message", "m"},   {"intervalMins", 5},
             {"minChatLines", 0}, {"enabled", true}, {"liveOnly", false}};
  // An id that is already filled in is kept, even though no timer with it was stored before; only
  // an empty id gets a generated one.
  EXPECT_EQ(ok("upsert_timer", {{"timer", timer}})["id"], "fixed-id");
}

// Values the scheduler or the giveaway runner would act on wrongly: refused with the editor's text, and
// nothing is stored. The edges that are fine are stored.
TEST_F(RecordFixture, TimerAndGiveawaySavesRefuseValuesThatWouldMisbehave) {
  register_state();
  // This record and the giveaway below are valid as they stand, so a refusal in the table can only
  // come from the one field a case changes.
  const json timer{{"id", ""},          {"name", "t"},     {"message", "m"},   {"intervalMins", 1},
                   {"minChatLines", 0}, {"enabled", true}, {"liveOnly", false}};
  const json gw{{"id", ""},
                {"title", "T"},
                {"prize", ""},
                {"entryCommand", "!enter"},
                {"drawCommand", ""},
                {"durationMins", 0},
                {"winnerCount", 1},
                {"eligibility", "everyone"},
                {"excludeMods", false},
                {"confirmEntry", false},
                {"announceTemplate", ""},
                {"enabled", true}};
  struct Case {
    const char* cmd;
    const char* key;
    // A reference to one of the two records above, which therefore have to outlive the table.
    const json& base;
    const char* field;
    json value;
    const char* error;  // nullptr: stored
  } cases[] = {
      {"upsert_timer", "timer", timer, "intervalMins", 0, "The interval must be at least 1 minute."},
      {"upsert_timer", "timer", timer, "intervalMins", -5, "The interval must be at least 1 minute."},
      {"upsert_timer", "timer", timer, "minChatLines", -1, "Min chat lines cannot be negative."},
      {"upsert_timer", "timer", timer, "intervalMins", 1, nullptr},
      {"upsert_giveaway", "gw", gw, "winnerCount", 0, "A giveaway needs at least 1 winner."},
      {"upsert_giveaway", "gw", gw, "winnerCount", -3, "A giveaway needs at least 1 winner."},
      {"upsert_giveaway", "gw", gw, "durationMins", -1, "The auto-draw time cannot be negative."},
      {"upsert_giveaway", "gw", gw, "durationMins", nullptr, nullptr},
      {"upsert_giveaway", "gw", gw, "durationMins", 0, nullptr},
  };
  // Counts the accepted cases: one timer and two giveaways, so the final check expects 3. A
  // refused case that was stored all the same would raise the listed total above it.
  std::size_t stored = 0;
  for (const auto& c : cases) {
    // Works on a copy, so one case's value does not carry over into the next.
    json record = c.base;
    record[c.field] = c.value;
    SCOPED_TRACE(std::string(c.cmd) + " " + c.field + "=" + c.value.dump());
    if (c.error) {
      EXPECT_EQ(error(c.cmd, {{c.key, record}}), c.error);
    } else {
      ok(c.cmd, {{c.key, record}});
      ++stored;
    }
  }
  EXPECT_EQ(ok("list_timers").size() + ok("list_giveaways").size(), stored);
}

TEST_F(RecordFixture, RecordArgumentsAreReadBeforeAnythingIsWritten) {
  register_state();
  auto no_name = command("x");
  no_name.erase("name");
  auto wrong = command("x");
  // Text is not converted to a boolean; "yes" must be refused, not read as true.
  wrong["enabled"] = "yes";
  const std::pair<json, const char*> refused[] = {
      {json::object(), "came without its “cmd”"},
      {{{"cmd", no_name}}, "the entry “name” is missing"},
      {{{"cmd", wrong}}, "it has the text \"yes\" where true or false belongs"},
      {{{"cmd", nullptr}}, "it has nothing (null) where an object belongs"},
  };
  // The message has to name the command as well as the problem. Both are searched for as
  // fragments, so the wording around them may change.
  for (const auto& [args, message] : refused) {
    auto text = error("upsert_command", args);
    EXPECT_NE(text.find("upsert_command"), std::string::npos) << text;
    EXPECT_NE(text.find(message), std::string::npos) << text;
  }
  // Unknown keys, at the top and inside the record, are ignored.
  auto extra = command("extra");
  extra["colour"] = "red";
  EXPECT_EQ(ok("upsert_command", {{"cmd", extra}, {"also", 1}})["name"], "extra");
  // Only "extra" is listed, which also shows that the four refused calls wrote nothing.
  EXPECT_EQ(ok("list_commands").size(), 1u);
  EXPECT_TRUE(shell.events().empty());  // record commands send no events of their own
}

}  // namespace
}  // namespace wavelark::window_api

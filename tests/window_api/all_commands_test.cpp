// Every row of the real command table: each has its argument data here, each required argument is refused
// when missing or ill-typed before anything runs, and commands that need the shared state say so
// before set-up has registered it.
#include <gmock/gmock.h>

#include <functional>
#include <future>
#include <set>

#include "core/readable_error.hpp"
#include "support/command_table_fixture.hpp"
#include "support/zip_builder.hpp"
#include "window_api/command_table.hpp"

namespace wavelark::window_api {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

struct Spec {
  const char* name;
  std::vector<std::pair<const char*, json>> required;  // key and a value of the wrong type
  bool needs_state = true;
};

// The fifty-one commands with their required JSON argument keys. The tests walk the table and look each row
// up here, so a row added to the table without its keys here fails them.
const std::vector<Spec>& all_commands() {
  static const std::vector<Spec> specs = {
      {"get_status", {}},
      {"get_settings", {}},
      {"save_settings", {{"settings", 1}}},
      {"start_device_login", {{"scopes", "chat:read"}}},
      {"start_streamer_ads_login", {}},
      {"cancel_device_login", {}, false},
      {"logout", {}},
      {"connect_bot", {}},
      {"disconnect_bot", {}},
      {"send_chat", {{"message", json::array()}}},
      {"list_commands", {}},
      {"upsert_command", {{"cmd", "x"}}},
      {"delete_command", {{"id", 5}}},
      {"list_timers", {}},
      {"upsert_timer", {{"timer", true}}},
      {"delete_timer", {{"id", nullptr}}},
      {"list_giveaways", {}},
      {"upsert_giveaway", {{"gw", 1.5}}},
      {"delete_giveaway", {{"id", false}}},
      {"get_active_giveaway", {}},
      {"list_giveaway_history", {}},
      {"start_giveaway", {{"id", 1}}},
      {"stop_giveaway", {}},
      {"draw_giveaway", {}},
      {"list_automations", {}},
      {"upsert_automation", {{"auto", "x"}}},
      {"delete_automation", {{"id", json::object()}}},
      {"test_automation", {{"id", 7}}, false},
      {"get_overlay_info", {}},
      {"list_media", {}},
      {"import_media", {{"path", 1}}},
      {"upsert_media", {{"clip", "clip"}}},
      {"delete_media", {{"id", 2}}},
      {"test_media", {{"id", 3}}},
      {"list_variables", {}},
      {"upsert_variable", {{"var", 0}}},
      {"delete_variable", {{"id", true}}},
      {"parse_streamelements_zip", {{"path", 9}}, false},
      {"import_streamelements",
       {{"path", 1},
        {"commandIds", "a"},
        {"timerIds", 1},
        {"variableIds", 1},
        {"automationIds", 1},
        {"onCollision", 1}}},
      {"export_backup", {{"path", false}}},
      {"preview_backup", {{"path", 4}}, false},
      {"restore_backup",
       {{"path", 1},
        {"includeCommands", "yes"},
        {"includeTimers", 1},
        {"includeGiveaways", 1},
        {"includeAutomations", 1},
        {"includeVariables", 1},
        {"replace", "no"}}},
      {"complete_setup", {}},
      {"get_app_version", {}, false},
      {"check_for_update", {}},
      {"dismiss_update", {{"version", 1}}},
      {"reset_app", {}},
      {"check_app_name", {{"name", 5}}, false},
      {"get_streamdeck_status", {}},
      {"install_streamdeck_plugin", {}},
      {"set_streamdeck_control", {{"enabled", "on"}}},
  };
  return specs;
}

const Spec* spec_of(std::string_view name) {
  for (const auto& s : all_commands())
    if (name == s.name) return &s;
  return nullptr;
}

// The table's rows with their argument data, in the table's order. A row without data fails the calling
// test, named.
std::vector<const Spec*> table_specs() {
  std::vector<const Spec*> out;
  for (const Row& row : command_table()) {
    if (const Spec* s = spec_of(row.name))
      out.push_back(s);
    else
      ADD_FAILURE() << "the command table's row \"" << row.name
                    << "\" has no entry in all_commands(): add its required argument keys there";
  }
  return out;
}

TEST(AllCommands, FiftyOneNames) {
  EXPECT_EQ(all_commands().size(), 51u);
  EXPECT_EQ(table_specs().size(), all_commands().size()) << "every row has its data, and nothing else has";
  std::set<std::string_view> rows;
  for (const Row& row : command_table()) EXPECT_TRUE(rows.insert(row.name).second) << "twice: " << row.name;
  for (const auto& s : all_commands()) EXPECT_TRUE(rows.contains(s.name)) << "not in the table: " << s.name;
}

struct Everything : test_support::TableFixture {};

// Before set-up has opened the database (its start-up question may be open), a command waits for it instead
// of failing with a text that no retry can mend; set-up's registration answers it.
TEST_F(Everything, CommandsBeforeSetUpWaitForTheState) {
  std::vector<std::future<Answer>> answers;
  std::vector<std::unique_ptr<std::promise<Answer>>> promises;
  for (const char* name : {"get_status", "get_settings", "list_commands", "list_timers", "get_streamdeck_status"}) {
    promises.push_back(std::make_unique<std::promise<Answer>>());
    answers.push_back(promises.back()->get_future());
    Invocation inv{name, "{}", [p = promises.back().get()](Answer a) { p->set_value(std::move(a)); }};
    ASSERT_TRUE(dispatch_command(app, inv)) << name;
  }
  for (auto& a : answers) EXPECT_EQ(a.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  register_state();
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto answer = a.get();
    EXPECT_TRUE(answer.has_value()) << answer.error();
  }
}

TEST_F(Everything, RequiredArgumentsAreRefusedBeforeAnythingRuns) {
  register_state();
  for (const Spec* spec : table_specs()) {
    const Spec& c = *spec;
    SCOPED_TRACE(c.name);
    if (c.required.empty()) continue;
    auto missing = call(c.name, json::object());
    ASSERT_TRUE(missing) << "not in the table";
    ASSERT_FALSE(missing->has_value());
    const std::string key = std::string("“") + c.required[0].first + "”";
    EXPECT_THAT(missing->error(), HasSubstr(c.name));
    EXPECT_THAT(missing->error(), HasSubstr(key));
    EXPECT_FALSE(core::is_raw_error(missing->error())) << missing->error();
    json wrong = json::object();
    wrong[c.required[0].first] = c.required[0].second;
    auto ill_typed = call(c.name, wrong);
    ASSERT_TRUE(ill_typed && !ill_typed->has_value());
    EXPECT_THAT(ill_typed->error(), HasSubstr(key));
    EXPECT_THAT(ill_typed->error(), HasSubstr("where"));  // what was found where something else belongs
    EXPECT_FALSE(core::is_raw_error(ill_typed->error())) << ill_typed->error();
  }
  // Nothing ran: no event, no record.
  EXPECT_TRUE(shell.events().empty());
  for (const char* list : {"list_commands", "list_timers", "list_giveaways", "list_automations", "list_variables"})
    EXPECT_EQ(ok(list), json::array()) << list;
}

}  // namespace
}  // namespace wavelark::window_api

namespace wavelark::window_api {
namespace {

using json = nlohmann::json;

// A well-formed argument for every key the window sends, so that a command gets past its arguments and
// meets the failure under test.
json good_argument(const std::string& key, const std::filesystem::path& zip) {
  if (key == "cmd")
    return {{"id", ""},          {"name", "!hello"},         {"aliases", ""},       {"response", "hi"},
            {"enabled", true},   {"permission", "everyone"}, {"globalCooldown", 5}, {"userCooldown", 15},
            {"mediaId", nullptr}};
  if (key == "timer")
    return {{"id", ""},          {"name", "tip"},   {"message", "m"},   {"intervalMins", 10},
            {"minChatLines", 0}, {"enabled", true}, {"liveOnly", false}};
  if (key == "gw")
    return {{"id", ""},
            {"title", "g"},
            {"prize", ""},
            {"entryCommand", "!enter"},
            {"drawCommand", "!draw"},
            {"durationMins", nullptr},
            {"winnerCount", 1},
            {"eligibility", "everyone"},
            {"excludeMods", false},
            {"confirmEntry", false},
            {"announceTemplate", "x"},
            {"enabled", true}};
  if (key == "auto")
    return {
        {"id", ""},        {"name", "a"},      {"triggerType", "raid"}, {"actionType", "chat"}, {"actionPayload", "hi"},
        {"enabled", true}, {"cooldownSecs", 0}};
  if (key == "var") return {{"id", ""}, {"name", "coins"}, {"value", "1"}};
  if (key == "clip")
    return {{"id", "m1"},           {"name", "horn"}, {"mediaType", "audio"}, {"fileName", "m1.mp3"},
            {"durationMs", 1000},   {"volume", 80},   {"overlayX", 0},        {"overlayY", 0},
            {"overlayW", 16},       {"overlayH", 9},  {"alwaysShow", false},  {"chromaKey", ""},
            {"chromaTolerance", 64}};
  if (key == "path") return zip.string();
  if (key == "id") return "no-such-id";
  if (key == "enabled") return true;
  if (key == "version") return "9.9.9";
  if (key == "message") return "hello";
  if (key.starts_with("include")) return true;
  if (key == "replace") return false;
  if (key.ends_with("Ids")) return json::array({"c1", "t1", "v1"});
  if (key == "onCollision") return "neither";
  return "x";
}

// Every integer inside a record argument becomes a fraction: what a streamer types into a number field.
json with_fractions(json v) {
  if (v.is_object() || v.is_array())
    for (auto& inner : v) inner = with_fractions(inner);
  else if (v.is_number_integer())
    v = 2.5;
  return v;
}

struct Walk : test_support::TableFixture {
  std::vector<std::string> raw;  // "<world> <command>: <text>" for every raw text met

  void check(const std::string& world, const std::string& name, const json& args) {
    auto a = call(name, args);
    ASSERT_TRUE(a) << name;
    if (!a->has_value() && core::is_raw_error(a->error())) raw.push_back(world + " " + name + ": " + a->error());
  }
};

// Every window command that reaches the database or a reader, through each way it can fail there: a broken
// database, a read-only one, fractions in every number, a second record of the same name, a file that is
// not a ZIP and ZIPs whose files are wrong. No answer may carry SQLite's, the JSON reader's or the
// dispatcher's own wording.
TEST_F(Walk, NoFailurePathShowsRawText) {
  // Commands that go out to Twitch, the update feed or the desktop are left out: their texts are their own.
  const std::set<std::string> outside = {
      "start_device_login", "start_streamer_ads_login", "logout",     "connect_bot",
      "check_for_update",   "check_app_name",           "reset_app",  "install_streamdeck_plugin",
      "send_chat",          "test_automation",          "test_media", "import_media"};
  const auto zip = home.root() / "export.zip";
  register_state();
  const json settings = ok("get_settings");
  auto run_all = [&](const std::string& world, const std::function<json(const std::string&, json)>& shape) {
    for (const Spec* spec : table_specs()) {
      const Spec& c = *spec;
      if (outside.contains(c.name)) continue;
      json args = json::object();
      for (const auto& [key, wrong] : c.required) args[key] = good_argument(key, zip);
      if (std::string(c.name) == "list_giveaway_history") args["limit"] = 5;
      if (std::string(c.name) == "save_settings") args["settings"] = settings;
      check(world, c.name, shape(c.name, args));
    }
  };
  const auto as_is = [](const std::string&, json a) { return a; };

  // Records of the same name (and everything else once).
  run_all("first", as_is);
  run_all("duplicate", [](const std::string&, json a) {
    if (a.contains("cmd")) a["cmd"]["name"] = "HELLO";
    return a;
  });
  // Fractions in every number field.
  run_all("fraction", [](const std::string&, json a) {
    for (const char* k : {"cmd", "timer", "gw", "auto", "clip", "limit"})
      if (a.contains(k)) a[k] = with_fractions(a[k]);
    return a;
  });
  // Files that are not what they should be: not a ZIP, then each list of an export and the backup document
  // in the wrong shape.
  wavelark::test_support::write_bytes(zip, "not a zip");
  run_all("not-a-zip", as_is);
  wavelark::test_support::write_zip(zip, {{"custom-commands.json", R"({"commands":[]})"},
                                          {"timers.json", R"([{"interval":2.5}])"},
                                          {"variables.json", R"([{"name":"a","name":"b"}])"},
                                          {"backup.json", R"({"version":1,"commands":{}})"}});
  run_all("bad-zip", as_is);
  wavelark::test_support::write_zip(zip, {{"timers.json", "[" + std::string(300, '[')}, {"backup.json", "[1"}});
  run_all("cut-zip", as_is);
  // A database that refuses writes, then one whose tables are gone.
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db->exec("PRAGMA query_only = 1"));
  }
  run_all("read-only", as_is);
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db->exec("PRAGMA query_only = 0"));
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys = OFF"));
    for (const char* t : {"giveaway_entries", "giveaway_runs", "giveaways", "commands", "timers", "timer_state",
                          "automations", "variables", "media_clips", "settings"})
      ASSERT_TRUE(db->exec(std::string("DROP TABLE IF EXISTS ") + t));
  }
  run_all("no-tables", as_is);

  EXPECT_TRUE(raw.empty()) << [&] {
    std::string all;
    for (const auto& r : raw) all += r + "\n";
    return all;
  }();
}

// The texts the two cases in the issue name, exactly.
TEST_F(Walk, ADuplicateNameAndAFractionReadAsAdvice) {
  register_state();
  const auto zip = home.root() / "x.zip";
  auto cmd = good_argument("cmd", zip);
  ok("upsert_command", {{"cmd", cmd}});
  cmd["name"] = "!HELLO";
  EXPECT_EQ(error("upsert_command", {{"cmd", cmd}}),
            "A command named “hello” already exists. Choose another name, or edit the existing command.");
  auto var = good_argument("var", zip);
  ok("upsert_variable", {{"var", var}});
  EXPECT_EQ(error("upsert_variable", {{"var", var}}),
            "A variable named “coins” already exists. Choose another name, or edit the existing variable.");
  auto timer = good_argument("timer", zip);
  timer["intervalMins"] = 2.5;
  EXPECT_EQ(error("upsert_timer", {{"timer", timer}}),
            "Only whole numbers are taken here, not 2.5. Enter a whole number.");
}

}  // namespace
}  // namespace wavelark::window_api

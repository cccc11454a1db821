// Every command of the front end through the real table: each name is known, each required argument is
// refused when missing or ill-typed before anything runs, and commands that need the shared state say so
// before set-up has registered it.
#include <gmock/gmock.h>

#include "support/command_table_fixture.hpp"

namespace wavelark::commands {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

// Checks the command table by data: a list gives each command's name, its required keys with an
// ill-typed value, and whether it needs the shared state, and the tests loop over that list. One
// test calls the commands without arguments before the state exists and expects a refusal naming
// `state`. The other registers the state, then leaves out or spoils the first required key and
// expects an error naming it. At the end it reads the stored lists back to show that no refused
// call left a record.
struct Spec {
  const char* name;
  std::vector<std::pair<const char*, json>> required;  // key and a value of the wrong type
  bool needs_state = true;
};

// The fifty-one commands with their required JSON argument keys.
const std::vector<Spec>& all_commands() {
  // The order of the pairs within a row matters, because the tests send the first one and expect
  // the error to name it. For `restore_backup` that is `path` with the value 1, so `path` has to
  // stay in front.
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

TEST(AllCommands, FiftyOneNames) { EXPECT_EQ(all_commands().size(), 51u); }

struct Everything : testing::TableFixture {};

TEST_F(Everything, StateIsRequiredBeforeSetUp) {
  for (const auto& c : all_commands()) {
    // Rows with required arguments are skipped because a call without them could be refused for
    // the argument instead of the state. Commands that need no state are skipped because they
    // would really run.
    if (!c.needs_state || !c.required.empty()) continue;
    auto a = call(c.name);
    // The outer optional is empty when the table does not know the name; the inner result holds
    // the command's own failure.
    ASSERT_TRUE(a) << c.name << " is not in the table";
    ASSERT_FALSE(a->has_value()) << c.name;
    EXPECT_THAT(a->error(), HasSubstr("`state`")) << c.name;
  }
}

TEST_F(Everything, RequiredArgumentsAreRefusedBeforeAnythingRuns) {
  // With the state in place, a refusal below cannot be put down to its absence.
  register_state();
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.name);
    if (c.required.empty()) continue;
    const std::string first = std::string("`") + c.required[0].first + "`";
    auto missing = call(c.name, json::object());
    ASSERT_TRUE(missing) << "not in the table";
    ASSERT_FALSE(missing->has_value());
    EXPECT_THAT(missing->error(), HasSubstr(c.name));
    EXPECT_THAT(missing->error(), HasSubstr(first));
    // Only the first key is sent, so for a command with several the others are missing at the same
    // time. The error must still name the first: `{"path":1}` for `import_streamelements` gives an
    // invalid type for `path`, not a missing `commandIds`.
    json wrong = json::object();
    wrong[c.required[0].first] = c.required[0].second;
    auto ill_typed = call(c.name, wrong);
    ASSERT_TRUE(ill_typed && !ill_typed->has_value());
    EXPECT_THAT(ill_typed->error(), HasSubstr(first));
    EXPECT_THAT(ill_typed->error(), HasSubstr("invalid type"));
  }
  // Nothing ran: no event, no record.
  EXPECT_TRUE(shell.events().empty());
  for (const char* list : {"list_commands", "list_timers", "list_giveaways", "list_automations", "list_variables"})
    EXPECT_EQ(ok(list), json::array()) << list;
}

}  // namespace
}  // namespace wavelark::commands

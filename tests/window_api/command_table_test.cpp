// The rows of the command table against a real, migrated database.
#include "core/readable_error.hpp"
#include "support/command_table_fixture.hpp"

namespace wavelark::window_api {
namespace {

using Table = test_support::TableFixture;

// The answers are compared as whole JSON texts, so a renamed, added or reordered key fails here as
// surely as a wrong value.
TEST_F(Table, FreshStatusAndTheSmallCommands) {
  register_state();
  EXPECT_EQ(
      call("get_status"),
      Answer(
          R"({"connected":false,"connecting":false,"botLogin":null,"channel":null,"live":false,)"
          R"("lastError":null,"chatLines":0,"setupComplete":false,"adsListening":false,"adsError":null,"reconnecting":false})"));
  EXPECT_EQ(call("get_app_version"), Answer("\"0.1.8\""));
  // This row takes no arguments, and a key it does not know is passed over rather than refused.
  EXPECT_EQ(call("get_overlay_info", R"({"ignored":true})"),
            Answer(R"({"url":"http://127.0.0.1:1919/","port":1919,"running":true,"error":null})"));
  // A port another program holds: not running, and why.
  state().overlay->set_failure("Port taken.");
  // A failure changes just two entries: running turns false and error carries the text given to
  // set_failure. The url and port stay as they were.
  EXPECT_EQ(call("get_overlay_info"),
            Answer(R"({"url":"http://127.0.0.1:1919/","port":1919,"running":false,"error":"Port taken."})"));
}

TEST_F(Table, CompleteSetupWritesTheSettingAndSendsNothing) {
  register_state();
  EXPECT_EQ(call("complete_setup"), Answer("null"));
  // The second call answers like the first, so finishing set-up twice is no error and the setting
  // still reads 1.
  EXPECT_EQ(call("complete_setup"), Answer("null"));
  EXPECT_EQ(setting("setup_complete"), "1");
  EXPECT_TRUE(shell.events().empty());
  auto status = nlohmann::json::parse(call("get_status")->value());
  EXPECT_EQ(status["setupComplete"], true);
}

TEST_F(Table, SaveSettingsReadsItsRecordAndRefusesBadOnesUntouched) {
  register_state();
  // Starting from the record the program itself hands out gives a complete one, so each bad copy
  // below differs from a good record in a known place.
  auto current = nlohmann::json::parse(call("get_settings")->value());
  current["channel"] = "somechannel";
  EXPECT_EQ(call("save_settings", nlohmann::json{{"settings", current}}.dump()), Answer("null"));
  EXPECT_EQ(setting("channel"), "somechannel");

  auto missing = current;
  missing.erase("clientId");
  // The new channel sits in the record that lacks clientId. If a refused save wrote the entries it
  // could read, the last check would find "other".
  missing["channel"] = "other";
  auto wrong = current;
  wrong["channel"] = 5;
  // Each refusal names the command and the key and says in words what the record reader found.
  const std::pair<nlohmann::json, const char*> refused[] = {
      {nlohmann::json::object(), "came without its “settings”"},
      {nlohmann::json{{"settings", missing}}, "the entry “clientId” is missing"},
      {nlohmann::json{{"settings", wrong}}, "it has the number 5 where a text belongs"},
      {nlohmann::json{{"settings", nullptr}}, "it has nothing (null) where an object belongs"},
  };
  for (const auto& [args, reader_message] : refused) {
    auto a = call("save_settings", args.dump());
    // Two layers are checked: the outer one says the name was taken by a row, the inner one that
    // the row answered with an error.
    ASSERT_TRUE(a && !a->has_value()) << args.dump();
    EXPECT_NE(a->error().find("save_settings"), std::string::npos) << a->error();
    EXPECT_NE(a->error().find("“settings”"), std::string::npos) << a->error();
    EXPECT_NE(a->error().find(reader_message), std::string::npos) << a->error();
    EXPECT_FALSE(core::is_raw_error(a->error())) << a->error();
  }
  EXPECT_EQ(setting("channel"), "somechannel");
}

TEST_F(Table, NamesAreExactAndStateMustBeThere) {
  // An empty result means that no row took the name, which differs from a row that took it and
  // refused. Case, a trailing space and camel case each make a different name.
  for (const char* name : {"Get_Status", "get_status ", "getStatus", "GET_APP_VERSION"})
    EXPECT_FALSE(call(name)) << name;
  // Before set-up registers the state (a start-up question about the database may be open), commands that
  // need it wait for it and are answered once it is there; the version needs nothing and answers at once.
  std::vector<std::future<Answer>> waiting;
  std::vector<std::shared_ptr<std::promise<Answer>>> promises;
  for (const char* name : {"get_status", "get_settings", "complete_setup", "get_overlay_info"}) {
    // The list and the callback share each promise, so an answer that comes late still has
    // somewhere to go.
    auto p = std::make_shared<std::promise<Answer>>();
    waiting.push_back(p->get_future());
    Invocation inv{name, "{}", [p](Answer a) { p->set_value(std::move(a)); }};
    // True says only that a row took the command. The answer itself is still outstanding at this
    // point.
    ASSERT_TRUE(dispatch_command(app, inv)) << name;
  }
  EXPECT_EQ(call("get_app_version"), Answer("\"0.1.8\""));
  // A wait of zero seconds just looks: timeout means that nothing has been answered yet.
  for (auto& f : waiting) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  register_state();
  for (auto& f : waiting) {
    // Thirty seconds is the upper limit for a slow machine; the wait ends as soon as the answer is
    // there.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto a = f.get();
    // Either outcome is accepted here, but an error must be worded for a person.
    if (!a) {
      EXPECT_FALSE(core::is_raw_error(a.error())) << a.error();
    }
  }
}

TEST_F(Table, StreamDeckRows) {
  register_state();
  // Nothing creates this folder, so the install at the end finds no bundled plugin to copy.
  shell.resources = home.root() / "no-resources";
  std::filesystem::create_directories(home.root() / "config/opendeck/plugins");
  const std::string path = (home.root() / "config/opendeck/plugins" / "com.wavelark.streamdeck.sdPlugin").string();
  // The state before anything is switched on: control off, no token, and the setting not yet
  // written. The calls below are measured against it.
  EXPECT_EQ(call("get_streamdeck_status"),
            Answer(R"({"installed":false,"installPath":")" + path +
                   R"(","controlEnabled":false,"controlPort":1920,"controlRunning":false,"hasToken":false,)"
                   R"("supported":true,"message":"Plugin not installed. Click Install to add Wavelark actions to )"
                   R"(Stream Deck."})"));
  // The text "yes" is not taken for true. The refusal names the key, and the setting stays absent
  // rather than being written as off.
  auto refused = call("set_streamdeck_control", R"({"enabled":"yes"})");
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_NE(refused->error().find("enabled"), std::string::npos);
  EXPECT_FALSE(setting("stream_deck_control_enabled"));

  auto on = call("set_streamdeck_control", R"({"enabled":true})");
  ASSERT_TRUE(on && on->has_value());
  // Switching control on also starts it and provides a token, since hasToken was false above. A
  // fragment is enough because the entries around it were compared in full earlier.
  EXPECT_NE((*on)->find(R"("controlEnabled":true,"controlPort":1920,"controlRunning":true,"hasToken":true)"),
            std::string::npos);
  EXPECT_EQ(setting("stream_deck_control_enabled"), "1");

  auto install = call("install_streamdeck_plugin");
  ASSERT_TRUE(install && !install->has_value());
  EXPECT_EQ(install->error(),
            "Bundled Stream Deck plugin not found. Rebuild the app after building the streamdeck package.");
}

}  // namespace
}  // namespace wavelark::window_api

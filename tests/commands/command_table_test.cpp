// The rows of the command table against a real, migrated database.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "commands/sign_in.hpp"
#include "control/control_hub.hpp"
#include "db/schema.hpp"
#include "net/http_client.hpp"
#include "overlay/overlay_hub.hpp"
#include "platform/secret_store.hpp"
#include "twitch/app_context.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"

namespace wavelark::commands {
namespace {

// Sends commands through the dispatcher as the front end would, by name and JSON text, and
// compares the JSON answers with the settings, events and HTTP requests they lead to. Each test
// gets its own temporary home, recording shell and app, and the app is declared last because it is
// built on the shell and the runtime. The shared state is left out until a test calls
// register_state(), so that the refusals before set-up can be tested too. Sign-in runs against a
// stubbed HTTP client and goes on in the background after its command has answered.
struct Table : ::testing::Test {
  testing::TempHome home;
  testing::RecordingShell shell;
  net::Runtime runtime{2};
  app::App app{shell, runtime};

  // The database lives in memory and is empty at first, so it has to be migrated before it moves
  // into the state. A failed assertion leaves only this helper, with no state registered.
  void register_state() {
    auto db = db::Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db::migrate(*db));
    app.register_state(std::make_shared<app::AppState>(std::move(*db),
                                                       std::make_shared<overlay::OverlayHub>("media", 1919),
                                                       control::ControlHub::create(1920, false, "")));
  }

  // Turns the answer callback into a return value. An empty optional means the name is not in the
  // table; a failed Answer is the command's own refusal. A command that gives no answer within
  // five seconds also becomes a failure, so the test does not hang.
  std::optional<Answer> call(std::string name, std::string args = "{}") {
    std::promise<Answer> p;
    auto f = p.get_future();
    Invocation inv{std::move(name), std::move(args), [&p](Answer a) { p.set_value(std::move(a)); }};
    if (!dispatch_command(app, inv)) return std::nullopt;
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return Answer(fail("no answer"));
    return f.get();
  }

  // Reads the table directly rather than through a command. A failed read and an absent key both
  // come back as an empty optional.
  std::optional<std::string> setting(std::string_view key) {
    auto db = app.state()->db.lock();
    return db::get_setting(*db, key).value_or(std::nullopt);
  }
};

TEST_F(Table, FreshStatusAndTheSmallCommands) {
  register_state();
  EXPECT_EQ(call("get_status"),
            Answer(R"({"connected":false,"connecting":false,"botLogin":null,"channel":null,"live":false,)"
                   R"("lastError":null,"chatLines":0,"setupComplete":false,"adsListening":false,"adsError":null})"));
  EXPECT_EQ(call("get_app_version"), Answer("\"0.1.8\""));
  // An argument key the command does not know is no reason to refuse the call.
  EXPECT_EQ(call("get_overlay_info", R"({"ignored":true})"),
            Answer(R"({"url":"http://127.0.0.1:1919/","port":1919,"running":true})"));
}

TEST_F(Table, CompleteSetupWritesTheSettingAndSendsNothing) {
  register_state();
  EXPECT_EQ(call("complete_setup"), Answer("null"));
  EXPECT_EQ(call("complete_setup"), Answer("null"));
  EXPECT_EQ(setting("setup_complete"), "1");
  EXPECT_TRUE(shell.events().empty());
  // The status is read through its own command to show that the stored setting reaches
  // `setupComplete`.
  auto status = nlohmann::json::parse(call("get_status")->value());
  EXPECT_EQ(status["setupComplete"], true);
}

TEST_F(Table, SaveSettingsReadsItsRecordAndRefusesBadOnesUntouched) {
  register_state();
  auto current = nlohmann::json::parse(call("get_settings")->value());
  current["channel"] = "somechannel";
  EXPECT_EQ(call("save_settings", nlohmann::json{{"settings", current}}.dump()), Answer("null"));
  EXPECT_EQ(setting("channel"), "somechannel");

  // Besides lacking `clientId`, this record carries a new channel. If fields were stored before
  // the whole record had been read, the last check would find `other` instead of `somechannel`.
  auto missing = current;
  missing.erase("clientId");
  missing["channel"] = "other";
  auto wrong = current;
  wrong["channel"] = 5;
  // Each refusal names the command and the key and carries the record reader's message.
  const std::pair<nlohmann::json, const char*> refused[] = {
      {nlohmann::json::object(), "missing"},
      {nlohmann::json{{"settings", missing}}, "missing field `clientId`"},
      {nlohmann::json{{"settings", wrong}}, "invalid type: integer `5`, expected a string"},
      {nlohmann::json{{"settings", nullptr}}, "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& [args, reader_message] : refused) {
    auto a = call("save_settings", args.dump());
    ASSERT_TRUE(a && !a->has_value()) << args.dump();
    EXPECT_NE(a->error().find("save_settings"), std::string::npos) << a->error();
    EXPECT_NE(a->error().find("`settings`"), std::string::npos) << a->error();
    EXPECT_NE(a->error().find(reader_message), std::string::npos) << a->error();
  }
  EXPECT_EQ(setting("channel"), "somechannel");
}

TEST_F(Table, NamesAreExactAndStateMustBeThere) {
  for (const char* name : {"Get_Status", "get_status ", "getStatus", "GET_APP_VERSION"}) EXPECT_FALSE(call(name)) << name;
  // Before set-up registers the state, commands that need it are refused; the version needs nothing.
  for (const char* name : {"get_status", "get_settings", "complete_setup", "get_overlay_info"}) {
    auto a = call(name);
    ASSERT_TRUE(a && !a->has_value()) << name;
    EXPECT_NE(a->error().find(name), std::string::npos);
    EXPECT_NE(a->error().find("`state`"), std::string::npos);
  }
  EXPECT_EQ(call("get_app_version"), Answer("\"0.1.8\""));
}

// Twitch's OAuth side as the sign-in meets it: a device code, then a refusal of every token poll.
struct OAuthStub final : net::HttpClient {
  // Guards `seen`, which the background sign-in fills while the test reads it.
  std::mutex mu;
  std::vector<net::HttpRequest> seen;
  boost::asio::awaitable<Result<net::HttpResponse>> send(net::HttpRequest request) override {
    // The URL is looked at before the request is moved into `seen`; afterwards it could no longer
    // be relied on.
    bool device = request.url.ends_with("/device");
    {
      std::lock_guard lock(mu);
      seen.push_back(std::move(request));
    }
    if (device)
      co_return net::HttpResponse{.status = 200,
                                  .body = R"({"device_code":"secret-device-code","expires_in":1800,"interval":5,)"
                                          R"("user_code":"WDJBMJHT","verification_uri":"https://www.twitch.tv/activate"})"};
    co_return net::HttpResponse{.status = 400, .body = R"({"status":400,"message":"expired_token"})"};
  }
};

TEST_F(Table, StartDeviceLoginAnswersTheCodeAndSignsInInTheBackground) {
  register_state();
  auto http = std::make_shared<OAuthStub>();
  twitch::TwitchContext ctx;
  // The sleep returns at once, so the five-second interval between polls costs the test no time.
  ctx.auth = twitch::AuthContext{
      .http = http,
      .secrets = std::make_shared<platform::MemorySecretStore>(),
      .urls = {"https://oauth.test/oauth2", "https://helix.test/helix", ""},
      .sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> { co_return; },
  };
  twitch::attach_context(app, ctx);
  const std::string scopes = R"({"scopes":["chat:read","chat:edit"]})";

  // Without a Client ID nothing goes to Twitch.
  EXPECT_EQ(call("start_device_login", scopes), Answer(fail(std::string(kAddClientIdFirst))));
  EXPECT_TRUE(http->seen.empty());

  auto a = call("start_device_login", R"({"scopes":"chat:read"})");
  ASSERT_TRUE(a && !a->has_value());
  EXPECT_NE(a->error().find("`scopes`"), std::string::npos) << a->error();

  {
    auto db = app.state()->db.lock();
    ASSERT_TRUE(db::set_setting(*db, "client_id", "client-1"));
  }
  EXPECT_EQ(call("start_device_login", scopes),
            Answer(R"({"userCode":"WDJBMJHT","verificationUri":"https://www.twitch.tv/activate","interval":5,)"
                   R"("expiresIn":1800})"));
  // The command answers with the code before the polling has ended, so the refusal has to be
  // waited for as an event.
  ASSERT_TRUE(shell.wait_for("auth-error"));
  // The payload is itself a JSON string, which is why the quotes of Twitch's error body appear
  // escaped inside it.
  EXPECT_EQ(shell.payloads("auth-error"), std::vector<std::string>{R"("Authorization failed: {\"status\":400,\"message\":\"expired_token\"}")"});
  std::lock_guard lock(http->mu);
  ASSERT_GE(http->seen.size(), 2u);
  // The two calls refused earlier sent nothing, so the first request is the device one. Its scopes
  // are a single value joined by a blank.
  EXPECT_EQ(http->seen[0].body, net::form_encode({{"client_id", "client-1"}, {"scopes", "chat:read chat:edit"}}));
  EXPECT_NE(http->seen[1].body.find("secret-device-code"), std::string::npos) << "the poll uses the device code";
}

}  // namespace
}  // namespace wavelark::commands

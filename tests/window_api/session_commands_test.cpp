// Sign-in, chat, sign-out and update commands through the real table, against the fake Twitch on loopback.
#include <gmock/gmock.h>

#include "bot/bot.hpp"
#include "core/chat_queue.hpp"
#include "fake_twitch.hpp"
#include "platform/secret_store.hpp"
#include "support/command_table_fixture.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "updates/update_check.hpp"

namespace wavelark::window_api {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds the fake Twitch and an in-memory keychain to the command table. Tests reach the commands
// through the base fixture and then look at what the fake received, what the keychain holds and
// which events the shell got.
struct Session : test_support::TableFixture {
  fakes::FakeTwitch twitch;
  std::shared_ptr<platform::MemorySecretStore> keychain = std::make_shared<platform::MemorySecretStore>();

  // Returns the NICK lines the fake's chat server has received, in order. A chat login sends one,
  // so their number tells how often the bot connected and the last one tells as whom.
  std::vector<std::string> nicks() {
    std::vector<std::string> out;
    for (auto& l : twitch.irc_received())
      if (l.starts_with("NICK ")) out.push_back(l);
    return out;
  }

  // The fake is started before its endpoints are read. They are set in the context and again in
  // its auth part, because both carry their own. The keychain is shared with the auth part, so a
  // test can read the tokens a command stored, or put some there first.
  Session() {
    twitch.start();
    register_state();
    twitch::TwitchContext ctx;
    ctx.endpoints = twitch.endpoints();
    ctx.auth.http = net::make_https_client();
    ctx.auth.secrets = keychain;
    ctx.auth.endpoints = ctx.endpoints;
    // Polls are answered at once: the device grant is scripted, never waited for in real seconds.
    ctx.auth.sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> { co_return; };
    twitch::attach_context(app, ctx);
  }
};

// The order matters: the device login test expects these joined in the same order.
const json kBotScopes = {"chat:read",        "chat:edit",
                         "user:read:chat",   "channel:read:subscriptions",
                         "channel:read:ads", "moderator:read:followers"};

// The command returns as soon as it has the device code, while polling goes on in the background.
// The outcome arrives later as an event, so the test waits for "auth-success" or "auth-error"
// before looking at stored results.
TEST_F(Session, DeviceLoginAnswersAtOnceAndSignsInLater) {
  EXPECT_EQ(error("start_device_login", {{"scopes", kBotScopes}}),
            "Add your Twitch Client ID in Settings first (from dev.twitch.tv).");
  // The missing client id is noticed before Twitch is asked for anything.
  EXPECT_EQ(twitch.requests("/oauth2/device").size(), 0u);

  set("client_id", "  ");  // blanks are content: sent to Twitch as they are
  twitch.script_device_polls({"access_denied"});
  // This call succeeds although the grant will be denied: the denial shows up only in the
  // "auth-error" event. The empty scope list goes out as an empty form field.
  ok("start_device_login", {{"scopes", json::array()}});
  EXPECT_EQ(twitch.requests("/oauth2/device").at(0).form()["client_id"], "  ");
  EXPECT_EQ(twitch.requests("/oauth2/device").at(0).form()["scopes"], "");
  ASSERT_TRUE(shell.wait_for("auth-error"));
  // Cleared only after the first login has ended, so that its request and events cannot be
  // mistaken for those of the second.
  twitch.clear_requests();
  shell.clear_events();

  set("client_id", "cid");
  twitch.set_device_interval(0);
  // The first poll answers "pending" and the second grants, so the login has to keep polling to
  // succeed.
  twitch.script_device_polls({"authorization_pending", "ok"});
  auto code = ok("start_device_login", {{"scopes", kBotScopes}});
  std::vector<std::string> keys;
  for (auto it = code.begin(); it != code.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"userCode", "verificationUri", "interval", "expiresIn"}));
  EXPECT_EQ(code["interval"], 1);  // Twitch's 0 is answered as 1
  auto device = twitch.requests("/oauth2/device");
  ASSERT_EQ(device.size(), 1u);
  // The scopes travel as one form field, separated by single spaces.
  EXPECT_EQ(device[0].form()["scopes"],
            "chat:read chat:edit user:read:chat channel:read:subscriptions channel:read:ads moderator:read:followers");

  ASSERT_TRUE(shell.wait_for("auth-success"));
  EXPECT_THAT(shell.payloads("auth-success")[0], HasSubstr("\"login\":\"twitchdev\""));
  EXPECT_EQ(setting("bot_login"), "twitchdev");
  auto token = keychain->read(twitch::auth::kAccessTokenAccount);
  // The outer value says whether the keychain could be read, the inner one whether a token was
  // found. After a logout the first still holds and the second does not.
  EXPECT_TRUE(token && *token && !(*token)->empty());
}

// The client id is checked before the channel, and both before any request: with neither set, the
// client id message is the one shown.
TEST_F(Session, AdsLoginNeedsClientIdThenChannel) {
  EXPECT_EQ(error("start_streamer_ads_login"), "Add your Twitch Client ID in Settings first (from dev.twitch.tv).");
  set("client_id", "cid");
  EXPECT_EQ(error("start_streamer_ads_login"), "Set your channel (streamer username) first.");
  EXPECT_EQ(twitch.requests("/oauth2/device").size(), 0u);

  set("channel", "TwitchDev");
  twitch.script_device_polls({"ok"});
  ok("start_streamer_ads_login");
  EXPECT_EQ(twitch.requests("/oauth2/device").at(0).form()["scopes"], "channel:read:ads");
  ASSERT_TRUE(shell.wait_for("ads-auth-success"));
  // The ads tokens have their own check and their own success event, apart from the bot's sign-in.
  EXPECT_TRUE(twitch::auth::has_ads_tokens(*keychain));
}

TEST_F(Session, AppNameCheckAsksTwitchOnlyForAPlausibleName) {
  // A two-letter name is judged locally, which is why the fake must have seen no "/gql" request.
  EXPECT_EQ(ok("check_app_name", {{"name", "ab"}})["status"], "invalid");
  EXPECT_TRUE(twitch.requests("/gql").empty());
  EXPECT_TRUE(ok("check_app_name", {{"name", "Some Bot"}}).contains("suggested"));
}

TEST_F(Session, SendChatQueuesTheTrimmedLineOrSaysWhyNot) {
  // Blank text is reported first, even though no bot is connected at this point either.
  EXPECT_EQ(error("send_chat", {{"message", "  \t "}}), "Message is empty");
  EXPECT_EQ(error("send_chat", {{"message", "hello"}}), "Bot is not connected.");
  EXPECT_THAT(error("send_chat", json::object()), HasSubstr("came without its “message”"));

  // A queue sender in the state is what makes the command treat the bot as connected. The test
  // keeps the receiving end and so plays the chat task.
  auto [tx, rx] = core::make_chat_queue();
  *state().chat_tx.lock() = tx;
  EXPECT_EQ(ok("send_chat", {{"message", "  hello chat  "}}), nullptr);
  // Does not wait: the line has to be in the queue by the time the command has answered.
  auto line = rx.try_receive();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "hello chat");
  auto activity = json::parse(shell.payloads("activity-log").at(0));
  EXPECT_EQ(activity["kind"], "chat");
  EXPECT_EQ(activity["title"], "Bot message");
  EXPECT_EQ(activity["detail"], "hello chat");
  EXPECT_EQ(activity["path"], "/");
  EXPECT_EQ(activity["entityId"], nullptr);

  {
    // Moving the receiver into this block destroys it at the closing brace, while the sender stays
    // in the state. The next send therefore finds a queue that nobody reads and must fail instead
    // of reporting success.
    auto gone = std::move(rx);  // the chat task ended without a disconnect
  }
  EXPECT_EQ(error("send_chat", {{"message", "late"}}), "channel closed");
  // Still the one entry from the first message; a line that could not be sent is not logged as
  // said.
  EXPECT_EQ(shell.payloads("activity-log").size(), 1u);
}

TEST_F(Session, LogoutForgetsTokensStopsTheBotAndKeepsSettings) {
  set("bot_login", "mybot");
  ASSERT_TRUE(twitch::auth::store_tokens(*keychain, {"access", "refresh"}));
  // No bot runs here. The sending half goes into the state as a running bot's would, and the test
  // keeps the other half to see whether logout signals it.
  auto [stop_tx, stop_rx] = core::make_stop_signal();
  state().bot.lock()->stop_tx.emplace(std::move(stop_tx));
  state().status.lock()->connected = true;

  EXPECT_EQ(ok("logout"), nullptr);
  EXPECT_TRUE(stop_rx.should_stop());
  // The used stop sender must be gone as well, so the state no longer looks as if a bot were
  // running.
  EXPECT_FALSE(state().bot.lock()->stop_tx);
  EXPECT_FALSE(state().status.lock()->connected);
  auto token = keychain->read(twitch::auth::kAccessTokenAccount);
  // The read itself succeeds and finds no token, which is different from a keychain that cannot be
  // read.
  EXPECT_TRUE(token && !*token);
  EXPECT_EQ(setting("bot_login"), "mybot");
  EXPECT_TRUE(shell.events().empty());
}

// Connecting again does nothing for the same account but replaces the connection when the stored
// sign-in belongs to another one. The NICK lines seen by the fake tell the two cases apart.
TEST_F(Session, ConnectAfterSigningInAsAnotherAccountReconnectsAsIt) {
  set("client_id", "cid");
  set("channel", "pajlada");
  set("bot_login", "firstbot");
  twitch.add_account({.user_id = "1001", .login = "firstbot", .display_name = "FirstBot", .scopes = {}});
  twitch.add_account({.user_id = "1002", .login = "secondbot", .display_name = "SecondBot", .scopes = {}});
  const auto first = twitch.issue_tokens("firstbot");
  ASSERT_TRUE(twitch::auth::store_tokens(*keychain, {first.access_token, first.refresh_token}));
  EXPECT_EQ(ok("connect_bot"), nullptr);
  // The command answers before the bot has reached chat, so the fake is watched until the login
  // line arrives.
  ASSERT_TRUE(twitch.wait_until([&] { return nicks().size() == 1; }));
  EXPECT_EQ(ok("connect_bot"), nullptr);  // the same account: nothing to do
  EXPECT_EQ(state().status.lock()->bot_login, "firstbot");

  // A new sign-in stored another account; the running bot must not go on speaking as the old one.
  const auto second = twitch.issue_tokens("secondbot");
  ASSERT_TRUE(twitch::auth::store_tokens(*keychain, {second.access_token, second.refresh_token}));
  set("bot_login", "secondbot");
  EXPECT_EQ(ok("connect_bot"), nullptr);
  // Two in all, one for each account. Had the repeated connect above opened a new connection,
  // there would be a third.
  ASSERT_TRUE(twitch.wait_until([&] { return nicks().size() == 2; }));
  EXPECT_EQ(nicks().back(), "NICK secondbot");
  // Copies the whole status under one lock, so both checks below look at the same moment.
  auto status = *state().status.lock();
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.bot_login, "secondbot");
  // Stops the bot while the fake server and the keychain still exist; they are destroyed with the
  // fixture after the test body.
  bot::control_disconnect_bot(app);
}

// The update feed is served by the fake's HTTPS server; the command reaches it through the override.
struct Updates : Session {
  // Runs after the Session constructor, so the fake is already started when its HTTPS port is
  // read. The variable belongs to the whole process, which is why the destructor removes it again
  // before other tests run.
  Updates() {
    ::setenv("WAVELARK_UPDATE_FEED_URL",
             ("https://127.0.0.1:" + std::to_string(twitch.https_port()) + "/updates/latest.json").c_str(), 1);
  }
  ~Updates() override { ::unsetenv("WAVELARK_UPDATE_FEED_URL"); }
  // Sets what the feed path answers from now on; tests call it again to change the feed. The
  // handler runs later, during the command, so it holds copies of the status and body.
  void feed(int status, std::string body) {
    twitch.on("GET", "/updates/latest.json",
              [status, body](const fakes::RecordedRequest&) { return fakes::Reply::json(status, body); });
  }
};

TEST_F(Updates, CompareTheFeedWithOurVersion) {
  struct Case {
    std::string body;
    bool available;
    std::string latest;
  };
  const Case cases[] = {
      {R"({"version":"v0.2.0"})", true, "0.2.0"},
      {R"({"version":"0.1.8"})", false, "0.1.8"},
      {R"({"version":"0.1.8-beta"})", false, "0.1.8-beta"},
      {R"({"version":"0.1.8.9"})", false, "0.1.8.9"},
      {R"({"version":"0.1.10"})", true, "0.1.10"},
      {R"({"version":"0.1.7"})", false, "0.1.7"},
      {R"({"version":"1"})", true, "1"},
      {R"({"version":"x.2.0"})", true, "x.2.0"},
      {R"({"version":" vv0.3.0 "})", true, "0.3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    feed(200, c.body);
    auto check = ok("check_for_update");
    EXPECT_EQ(check["currentVersion"], "0.1.8");
    EXPECT_EQ(check["latestVersion"], c.latest);
    EXPECT_EQ(check["updateAvailable"], c.available);
    EXPECT_EQ(check["dismissed"], false);
    // These feeds carry neither a link nor notes, so the answer falls back to the downloads page
    // and null.
    EXPECT_EQ(check["downloadUrl"], std::string(updates::kDownloadsPageUrl));
    EXPECT_EQ(check["notes"], nullptr);
  }
  // Every request asks afresh: a new query value and no-cache headers.
  auto asked = twitch.requests("/updates/latest.json");
  ASSERT_FALSE(asked.empty());
  EXPECT_THAT(asked[0].query, StartsWith("t="));
  EXPECT_EQ(asked[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(asked[0].header("Pragma"), "no-cache");
}

TEST_F(Updates, DismissedVersionLinksAndNotes) {
  // The version is stored in the same cleaned form the feed check reports, otherwise "v0.2.0"
  // would not match "0.2.0" later. An input that is empty after this cleaning, such as "v", is
  // refused.
  EXPECT_EQ(ok("dismiss_update", {{"version", "  v0.2.0 "}}), nullptr);
  EXPECT_EQ(setting("update_dismissed_version"), "0.2.0");
  for (const char* empty : {"", "v", "   "})
    EXPECT_EQ(error("dismiss_update", {{"version", empty}}), "Missing version to dismiss.");

  feed(200, R"({"version":"0.2.0","downloadUrl":"https://example.test/get","notes":"Faster."})");
  auto same = ok("check_for_update");
  EXPECT_EQ(same["dismissed"], true);
  EXPECT_EQ(same["downloadUrl"], "https://example.test/get");
  EXPECT_EQ(same["notes"], "Faster.");
  // A newer one is reported again; a link that is not a web address is replaced by our downloads page.
  feed(200, R"json({"version":"0.2.1","downloadUrl":"javascript:alert(1)","notes":"  "})json");
  auto newer = ok("check_for_update");
  // The dismissal covers one exact version: 0.2.0 is stored, so 0.2.1 is offered.
  EXPECT_EQ(newer["dismissed"], false);
  EXPECT_EQ(newer["downloadUrl"], std::string(updates::kDownloadsPageUrl));
  EXPECT_EQ(newer["notes"], nullptr);
}

// The start of the message depends on how far the check got: reaching the server, its HTTP status,
// or reading the file.
TEST_F(Updates, FailuresSayWhichStepFailed) {
  feed(404, "nope");
  EXPECT_THAT(error("check_for_update"), StartsWith("Update check failed: "));
  feed(200, "<html>");
  EXPECT_THAT(error("check_for_update"), StartsWith("Invalid version file: "));
  feed(200, R"({"latest":"1.0.0"})");
  // The column is that of the closing brace: the body is 18 characters long, and only there is it
  // certain that the field is absent.
  EXPECT_EQ(error("check_for_update"), "Invalid version file: missing field `version` at line 1 column 18");
  for (const char* empty : {R"({"version":"   "})", R"({"version":"v"})"}) {
    feed(200, empty);
    EXPECT_EQ(error("check_for_update"), "Update server returned an empty version.");
  }
  ::setenv("WAVELARK_UPDATE_FEED_URL", "http://127.0.0.1:1/feed.json", 1);
  EXPECT_THAT(error("check_for_update"), StartsWith("Could not check for updates: "));
  twitch.stop();
  ::setenv("WAVELARK_UPDATE_FEED_URL", "https://127.0.0.1:1/feed.json", 1);
  EXPECT_THAT(error("check_for_update"), StartsWith("Could not check for updates: "));
}

// A moved feed is followed over up to five https redirects, wherever the Location points; more hops, a
// plain-text address or a redirect without an address are refused with what went wrong.
TEST_F(Updates, RedirectsAreFollowedFiveTimesAndOnlyToHttps) {
  const std::string origin = "https://127.0.0.1:" + std::to_string(twitch.https_port());
  twitch.on("GET", "/updates/moved/feed.json",
            [](const fakes::RecordedRequest&) { return fakes::Reply::json(200, R"({"version":"0.2.0"})"); });
  // /hop/N answers with a redirect to /hop/N-1, and /hop/0 with one to `last`.
  auto chain = [&](int hops, int status, std::string last) {
    // Registers hops + 1 redirects. With hops = 4 the way is /hop/4, 3, 2, 1, 0 and then `last`,
    // which makes five and is allowed; hops = 5 makes six and is refused.
    for (int i = 0; i <= hops; ++i) {
      const std::string location = i == 0 ? last : origin + "/hop/" + std::to_string(i - 1);
      // Captured by value, since `location` is gone after this turn of the loop and the handler
      // answers only once the command runs.
      twitch.on("GET", "/hop/" + std::to_string(i), [status, location](const fakes::RecordedRequest&) {
        fakes::Reply r = fakes::Reply::json(status, "");
        r.headers.emplace_back("Location", location);
        return r;
      });
    }
    ::setenv("WAVELARK_UPDATE_FEED_URL", (origin + "/hop/" + std::to_string(hops)).c_str(), 1);
  };
  struct Case {
    const char* name;
    int hops;  // redirects before `last` is reached: hops + 1
    int status;
    std::string last;
    std::string error;  // empty: the feed is read
  };
  // Relative addresses are resolved against the page that sent them. From /hop/0,
  // "../updates/moved/feed.json" leads to /updates/moved/feed.json, and "//host" takes over the
  // https scheme. The last row sends a Location header with an empty value, which counts as no
  // address.
  const Case cases[] = {
      {"absolute", 0, 302, origin + "/updates/moved/feed.json", ""},
      {"from the root", 0, 301, "/updates/moved/feed.json", ""},
      {"beside the current path", 0, 307, "../updates/moved/feed.json", ""},
      {"without a scheme", 0, 308, "//127.0.0.1:" + std::to_string(twitch.https_port()) + "/updates/moved/feed.json",
       ""},
      {"five hops", 4, 303, origin + "/updates/moved/feed.json", ""},
      {"six hops", 5, 302, origin + "/updates/moved/feed.json",
       "Could not check for updates: the update server redirected more than five times."},
      {"to plain http", 0, 302, "http://127.0.0.1:1/feed.json",
       "Could not check for updates: the update server sent us on to an address that is not https://."},
      {"nowhere", 0, 302, "", "Could not check for updates: the update server sent a redirect without an address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites /hop/0 up to the starting hop for this case. Longer chains from earlier rows may
    // leave higher hops behind, but the way only leads downwards and does not meet them.
    chain(c.hops, c.status, c.last);
    if (c.error.empty()) {
      EXPECT_EQ(ok("check_for_update")["latestVersion"], "0.2.0");
    } else {
      EXPECT_EQ(error("check_for_update"), c.error);
    }
  }
}

// Each piece gives the digits it starts with, or 0 if there are none or the piece is missing, and
// a fourth piece is ignored. A number too large to hold also becomes 0 without spoiling the next
// piece: "99999999999999999999.1" reads as 0, 1, 0.
TEST(VersionParsing, LeadingDigitsOfThreePieces) {
  const std::pair<const char*, updates::Version> cases[] = {
      {"0.1.8", {0, 1, 8}},      {"1", {1, 0, 0}},        {"x.2.0", {0, 2, 0}},
      {"0.1.8-beta", {0, 1, 8}}, {"1.2.3.4", {1, 2, 3}},  {"99999999999999999999.1", {0, 1, 0}},
      {"", {0, 0, 0}},           {"3a.4b.5c", {3, 4, 5}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(updates::parse_version(text), want) << text;
}

}  // namespace
}  // namespace wavelark::window_api

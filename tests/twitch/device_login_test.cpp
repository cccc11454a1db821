// Device-code sign-in: the device request, the poll loop's timing and outcomes, and the two background
// sign-ins with their events, keychain entries and settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "twitch/auth.hpp"
#include "twitch/device_login.hpp"

namespace wavelark::twitch {
namespace {

using namespace std::chrono_literals;
using fake::reply;
using ::testing::ElementsAre;
using ::testing::Pair;

// Route strings are method plus path, without the host. They key the scripted answers and the
// request counts, and they must equal what fake::route_of returns, since the timeline is compared
// with them.
constexpr const char* kDevice = "POST /oauth2/device";
constexpr const char* kToken = "POST /oauth2/token";
constexpr const char* kUsers = "GET /helix/users";
const std::string kPending = R"({"status":400,"message":"authorization_pending"})";
const std::string kSlowDown = R"({"status":400,"message":"slow_down"})";
const std::string kGranted = R"({"access_token":"bot-access","refresh_token":"bot-refresh"})";
const std::string kUser = R"({"data":[{"id":"141981764","login":"twitchdev","display_name":"TwitchDev"}]})";

// Each fixture starts with an empty keychain and an empty timeline, so the tests that loop over
// cases build a new one per case. Both hooks capture this, so a fixture must not be copied or
// moved, and it must outlive whatever still runs with its ctx.
struct DeviceLoginFixture : fake::TestApp {
  DeviceLoginFixture() {
    // Poll waits are recorded, not slept, along with the requests, so their order shows.
    ctx.sleep = [this](std::chrono::seconds d) -> boost::asio::awaitable<void> {
      timeline.push_back("wait " + std::to_string(d.count()));
      co_return;
    };
    http->observer = [this](const net::HttpRequest& r) { timeline.push_back(fake::route_of(r)); };
  }

  // Members are initialised in declaration order, so http and keychain have to stay above ctx,
  // whose initialisers use both.
  std::shared_ptr<fake::ScriptedHttp> http = std::make_shared<fake::ScriptedHttp>();
  std::shared_ptr<platform::MemorySecretStore> keychain = std::make_shared<platform::MemorySecretStore>();
  AuthContext ctx{.http = http,
                  .secrets = keychain,
                  .endpoints = {.oauth_url = "https://oauth.test/oauth2", .helix_url = "https://helix.test/helix"},
                  .bot_refresh = std::make_shared<RefreshGate>()};
  std::vector<std::string> timeline;
};

TEST(RequestDeviceCode, SendsTheScopesAndReadsTheAnswer) {
  DeviceLoginFixture f;
  // The answers are handed out in order, one per call below: a good one, a refusal, and one whose
  // interval is the string "5" instead of a number.
  f.http->script(kDevice, {reply(200, fake::testdata("oauth-device-code.json")),
                           reply(400, R"({"status":400,"message":"invalid client"})"),
                           reply(200, R"({"device_code":"d","expires_in":1800,"interval":"5","user_code":"U",)"
                                      R"("verification_uri":"https://v"})")});
  auto start = fake::run(auth::request_device_code(f.ctx, "client-1", {"chat:read", "chat:edit", "channel:read:ads"}));
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->device_code, "ike3GM8QIdYZs43KdrWPIO36LofILoCyFEzjlQ91");
  EXPECT_EQ(start->interval, 5u);
  EXPECT_EQ(start->expires_in, 1800u);
  EXPECT_EQ(start->user_code, "ABCDEFGH");
  EXPECT_EQ(start->verification_uri, "https://www.twitch.tv/activate?public=true&device-code=ABCDEFGH");
  EXPECT_EQ(f.http->requests(kDevice).at(0).body,
            net::form_encode({{"client_id", "client-1"}, {"scopes", "chat:read chat:edit channel:read:ads"}}));

  EXPECT_EQ(fake::run(auth::request_device_code(f.ctx, "client-1", {})).error(),
            "Twitch refused this Client ID. Check it in the Twitch developer console.");
  // An empty scope list still sends the scopes field, with an empty value.
  EXPECT_EQ(f.http->requests(kDevice).at(1).body, net::form_encode({{"client_id", "client-1"}, {"scopes", ""}}));
  EXPECT_FALSE(fake::run(auth::request_device_code(f.ctx, "client-1", {}))) << "interval must be a number";
}

// The user is sent to the verification page: only Twitch's page over TLS will do.
TEST(RequestDeviceCode, RefusesAVerificationPageThatIsNotHttps) {
  // The last entry has the right scheme but no host, so a check of the prefix alone would let it
  // through.
  for (const char* page : {"http://www.twitch.tv/activate", "javascript:alert(1)", "file:///etc/passwd", "",
                           "wss://www.twitch.tv/activate", "https://"}) {
    SCOPED_TRACE(page);
    DeviceLoginFixture f;
    // The other fields are valid, so only the address can cause the refusal. dump() quotes and
    // escapes the page, which keeps the body valid JSON.
    f.http->script(kDevice, {reply(200, R"({"device_code":"d","expires_in":1800,"interval":5,"user_code":"U",)"
                                        R"("verification_uri":)" +
                                            nlohmann::json(page).dump() + "}")});
    EXPECT_EQ(fake::run(auth::request_device_code(f.ctx, "client-1", {})).error(),
              "Device code request failed: the verification address is not an https:// address");
  }
}

// The interval of 0 passed in is raised to 1 second. A pending answer keeps the interval and each
// slow_down adds 5 for the rest of the loop, so the waits run 1, 1, 1 + 5 = 6, 6 + 5 = 11, and 11
// again after the fourth answer.
TEST(PollDeviceToken, WaitsBeforeEveryPollAndSlowsDownForGood) {
  DeviceLoginFixture f;
  // The 401 is plain text, not JSON, and still counts as pending because its body contains
  // authorization_pending.
  f.http->script(kToken, {reply(400, kPending), reply(400, kSlowDown), reply(400, kSlowDown),
                          reply(401, "still authorization_pending here"), reply(200, kGranted)});
  auto tokens = fake::run(auth::poll_device_token(f.ctx, "client-1", "dev-code", 0));
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(tokens->access_token, "bot-access");
  EXPECT_THAT(f.timeline,
              ElementsAre("wait 1", kToken, "wait 1", kToken, "wait 6", kToken, "wait 11", kToken, "wait 11", kToken));
  EXPECT_EQ(f.http->requests(kToken).at(0).body,
            net::form_encode({{"client_id", "client-1"},
                              {"device_code", "dev-code"},
                              {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
}

// Each case answers pending first and then gives the ending answer. Two waits and two polls show
// that the loop went on after the first answer and stopped at the second, without another wait.
TEST(PollDeviceToken, EndingAnswers) {
  struct Case {
    fake::Answer answer;
    std::string error;
  } cases[] = {
      {reply(400, R"({"status":400,"message":"invalid device code"})"),
       "Twitch no longer knows this sign-in code (it expired or was used already). Start the sign-in again."},
      {reply(400, R"({"status":400,"message":"invalid client"})"),
       "Twitch refused this Client ID. Check it in the Twitch developer console."},
      {reply(400, R"({"status":400,"message":"expired_token"})"), "The sign-in code expired. Start the sign-in again."},
      {reply(403, ""), "Authorization failed: "},
  };
  for (const auto& c : cases) {
    DeviceLoginFixture f;
    f.http->script(kToken, {reply(400, kPending), c.answer});
    auto got = fake::run(auth::poll_device_token(f.ctx, "c", "d", 5));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_THAT(f.timeline, ElementsAre("wait 5", kToken, "wait 5", kToken));
  }
  DeviceLoginFixture f;
  // A 200 without an access token ends the loop with an error that names the missing field.
  f.http->script(kToken, {reply(200, R"({"refresh_token":"r"})")});
  auto no_access = fake::run(auth::poll_device_token(f.ctx, "c", "d", 5));
  ASSERT_FALSE(no_access);
  EXPECT_THAT(no_access.error(), ::testing::HasSubstr("access_token"));
}

// Twitch down, busy or unreachable for a moment does not end the sign-in: the code is still good, so the
// next interval asks again. The code's expiry does end it, at the moment it expires, with no poll after it.
TEST(PollDeviceToken, RetriesPassingFailuresAndStopsAtTheCodesExpiry) {
  {
    DeviceLoginFixture f;
    // A failed connection, a 503 whose body is not JSON and a 429 with an empty message each cost
    // one interval, like a pending answer. Five polls at 5 seconds use 25 of the 1800 seconds.
    f.http->script(kToken, {fake::broken("tls handshake failed"), reply(503, "<html>busy</html>"),
                            reply(429, R"({"status":429,"message":""})"), reply(400, kPending), reply(200, kGranted)});
    auto tokens = fake::run(auth::poll_device_token(f.ctx, "c", "d", 5, 1800));
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(f.http->count(kToken), 5u);
  }
  // The last wait is cut to the life that is left, and no poll follows it. With interval 5 and
  // life 6, the first wait leaves 1, so the second wait is 1 and the loop ends. With life 10 the
  // second wait ends exactly at the expiry, which already counts as expired. With life 3 the code
  // is never polled. A life of 0 is taken as 1800, which is three waits of 600.
  struct Case {
    std::uint64_t interval, expires_in;
    std::vector<std::string> timeline;
  } cases[] = {
      {5, 6, {"wait 5", kToken, "wait 1"}},
      {5, 10, {"wait 5", kToken, "wait 5"}},
      {5, 3, {"wait 3"}},
      // No life stated: Twitch's own 30 minutes, not a poll that never ends.
      {600, 0, {"wait 600", kToken, "wait 600", kToken, "wait 600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    DeviceLoginFixture f;
    f.http->script(kToken, {fake::broken("connect: Connection refused"), reply(400, kPending)});
    // The recorded sleeps return at once, so the expiry is reached here only because the poll
    // counts the seconds it asked to wait. A loop that measured elapsed time alone would not get
    // there.
    auto got = fake::run(auth::poll_device_token(f.ctx, "c", "d", c.interval, c.expires_in));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The sign-in code expired. Start the sign-in again.");
    EXPECT_EQ(f.timeline, c.timeline);
  }
}

// Cancel stops the polling, and a grant that Twitch gives after it is dropped: nothing stored, no event.
TEST(DeviceLogin, CancelStopsPollingAndDropsALaterGrant) {
  // Both cases script a pending answer and then a grant. In the first, the cancel comes in the
  // second wait, so it must be checked after the wait and before the poll, which leaves 1 poll. In
  // the second, it comes with the second request, so it must be checked again once the grant is in
  // hand.
  struct Case {
    const char* name;
    int cancel_after_waits;      // the cancel comes during this wait
    bool cancel_during_request;  // or while the poll that brings the grant is on its way
    std::size_t polls;
  } cases[] = {
      {"cancelled while waiting", 2, false, 1},
      {"cancelled while the granting poll is out", 0, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceLoginFixture f;
    bool cancelled = false;
    int waits = 0;
    // This replaces the fixture's recording hook. The counter is already 1 at the first
    // comparison, so a cancel_after_waits of 0 never matches.
    f.ctx.sleep = [&](std::chrono::seconds) -> boost::asio::awaitable<void> {
      if (++waits == c.cancel_after_waits) cancelled = true;
      co_return;
    };
    int polls = 0;
    f.http->observer = [&](const net::HttpRequest&) {
      if (++polls == 2 && c.cancel_during_request) cancelled = true;
    };
    f.http->script(kToken, {reply(400, kPending), reply(200, kGranted)});
    // The user lookup has an answer although none should be asked for, so a grant that was not
    // dropped would go on to the account and show in the counts below.
    f.http->script(kUsers, {reply(200, kUser)});
    fake::run(device_login(f.app, f.ctx, "c", "d", 5, 1800, [&] { return cancelled; }));
    EXPECT_EQ(f.http->count(kToken), c.polls);
    EXPECT_TRUE(fake::event_pairs(f.shell).empty());
    EXPECT_EQ(f.keychain->peek(auth::kAccessTokenAccount), std::nullopt);
    EXPECT_EQ(f.http->count(kUsers), 0u);
  }
  // The task's cancel is the application's: a sign-in started after it runs as usual.
  DeviceLoginFixture f;
  // No sign-in is running in this application when the cancel comes, and it must not be held
  // against the next one.
  cancel_sign_ins(f.app);
  f.http->script(kToken, {reply(200, kGranted)});
  f.http->script(kUsers, {reply(200, kUser)});
  device_login_task(f.app, f.ctx, "c", "d", 1, 1800);
  EXPECT_TRUE(f.shell.wait_for("auth-success", 1, 5s));
}

// An unset account_mode counts as "streamer", and in that mode the channel setting is replaced
// with the login that signed in. The other two values leave the channel alone: the comparison is
// by exact letter case, so "Streamer" is not the streamer mode.
TEST(DeviceLogin, SignsTheBotInAndNamesItInTheSettings) {
  struct Case {
    const char* account_mode;  // nullptr: unset
    const char* channel_after;
  } cases[] = {{nullptr, "twitchdev"}, {"streamer", "twitchdev"}, {"bot", "mychannel"}, {"Streamer", "mychannel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account_mode ? c.account_mode : "(unset)");
    DeviceLoginFixture f;
    f.set("channel", "mychannel");
    if (c.account_mode) f.set("account_mode", c.account_mode);
    f.http->script(kToken, {reply(400, kPending), reply(200, kGranted)});
    f.http->script(kUsers, {reply(200, kUser)});
    fake::run(device_login(f.app, f.ctx, "client-1", "dev-code", 5));

    EXPECT_THAT(fake::event_pairs(f.shell), ElementsAre(Pair("auth-success", R"({"id":"141981764","login":"twitchdev",)"
                                                                             R"("displayName":"TwitchDev"})")));
    EXPECT_EQ(f.keychain->peek(auth::kAccessTokenAccount), "bot-access");
    EXPECT_EQ(f.keychain->peek(auth::kRefreshTokenAccount), "bot-refresh");
    EXPECT_EQ(f.setting("bot_login"), "twitchdev");
    EXPECT_EQ(f.setting("bot_user_id"), "141981764");
    EXPECT_EQ(f.setting("channel"), c.channel_after);
    // The lookup carries the access token just granted, which is how the sign-in learns whose
    // token it is.
    EXPECT_EQ(fake::header(f.http->requests(kUsers).at(0), "Authorization"), "Bearer bot-access");
  }
}

// The bot's tokens are stored before the account is looked up. A failed lookup therefore still
// ends in auth-success, only without the user's fields, while a failed store ends in auth-error
// before any lookup.
TEST(DeviceLogin, FailuresEndWithOneEvent) {
  {
    DeviceLoginFixture f;  // the account cannot be read: tokens kept, settings untouched
    f.http->script(kToken, {reply(200, kGranted)});
    f.http->script(kUsers, {reply(500, "")});
    fake::run(device_login(f.app, f.ctx, "c", "d", 1));
    EXPECT_THAT(fake::event_pairs(f.shell), ElementsAre(Pair("auth-success", R"({"ok":true})")));
    EXPECT_EQ(f.keychain->peek(auth::kAccessTokenAccount), "bot-access");
    EXPECT_EQ(f.setting("bot_login"), std::nullopt);
  }
  {
    DeviceLoginFixture f;  // Twitch refuses the code
    f.http->script(kToken, {reply(400, R"({"status":400,"message":"access_denied"})")});
    fake::run(device_login(f.app, f.ctx, "c", "d", 1));
    EXPECT_THAT(fake::event_pairs(f.shell),
                ElementsAre(Pair("auth-error", R"("The sign-in was declined on Twitch. Start it again to connect.")")));
    EXPECT_EQ(f.http->count(kUsers), 0u);
  }
  {
    DeviceLoginFixture f;  // the keychain refuses the tokens
    f.keychain->fail_with("Cannot create an item in a locked collection");
    f.http->script(kToken, {reply(200, kGranted)});
    fake::run(device_login(f.app, f.ctx, "c", "d", 1));
    EXPECT_THAT(fake::event_pairs(f.shell),
                ElementsAre(Pair("auth-error", R"("Cannot create an item in a locked collection")")));
    EXPECT_EQ(f.http->count(kUsers), 0u);
  }
}

// The order is the reverse of the bot's: the account is looked up and compared with the channel
// first, and the tokens are stored only if the two match. A mismatch or a failed lookup must leave
// the ads entries as they were.
TEST(AdsLogin, AcceptsOnlyTheChannelsOwnAccount) {
  {
    DeviceLoginFixture f;
    ASSERT_TRUE(f.keychain->write(auth::kAdsAccessTokenAccount, "earlier-ads"));
    f.http->script(kToken, {reply(200, kGranted)});
    f.http->script(kUsers, {reply(200, kUser)});
    fake::run(ads_login(f.app, f.ctx, "c", "d", 1, "mychannel"));
    EXPECT_THAT(fake::event_pairs(f.shell),
                ElementsAre(Pair("ads-auth-error",
                                 "\"Authorized as “twitchdev”, but channel is “mychannel”. Log into "
                                 "Twitch as the streamer and try again.\"")));
    EXPECT_EQ(f.keychain->peek(auth::kAdsAccessTokenAccount), "earlier-ads");
    EXPECT_EQ(f.keychain->peek(auth::kAccessTokenAccount), std::nullopt);
  }
  {
    DeviceLoginFixture f;  // letter case does not matter; a grant without a refresh token keeps the earlier one
    ASSERT_TRUE(f.keychain->write(auth::kAdsRefreshTokenAccount, "earlier-refresh"));
    f.http->script(kToken, {reply(200, R"({"access_token":"ads-access"})")});
    f.http->script(kUsers, {reply(200, kUser)});
    fake::run(ads_login(f.app, f.ctx, "c", "d", 1, "TwitchDev"));
    EXPECT_THAT(fake::event_pairs(f.shell),
                ElementsAre(Pair("ads-auth-success", R"({"id":"141981764","login":"twitchdev",)"
                                                     R"("displayName":"TwitchDev"})")));
    EXPECT_EQ(f.keychain->peek(auth::kAdsAccessTokenAccount), "ads-access");
    EXPECT_EQ(f.keychain->peek(auth::kAdsRefreshTokenAccount), "earlier-refresh");
    EXPECT_EQ(f.keychain->peek(auth::kAccessTokenAccount), std::nullopt) << "the bot's entries are not touched";
    EXPECT_EQ(f.setting("bot_login"), std::nullopt);
  }
  {
    DeviceLoginFixture f;  // the account cannot be read: nothing stored
    f.http->script(kToken, {reply(200, kGranted)});
    f.http->script(kUsers, {reply(401, "")});
    fake::run(ads_login(f.app, f.ctx, "c", "d", 1, "twitchdev"));
    EXPECT_THAT(fake::event_pairs(f.shell), ElementsAre(Pair("ads-auth-error", "\"Failed to fetch Twitch user.\"")));
    EXPECT_EQ(f.keychain->peek(auth::kAdsAccessTokenAccount), std::nullopt);
  }
}

TEST(DeviceLoginTask, RunsDetachedOnTheApplicationRuntime) {
  DeviceLoginFixture f;
  f.http->script(kToken, {reply(200, kGranted)});
  f.http->script(kUsers, {reply(200, kUser)});
  // Both calls return before their sign-in is done, so the results are awaited as events, each for
  // up to 5 seconds. The one scripted answer per route serves both sign-ins. The channel given to
  // the ads sign-in is the account's own login, since another name would end in ads-auth-error.
  device_login_task(f.app, f.ctx, "c", "d", 1);
  ads_login_task(f.app, f.ctx, "c", "d", 1, "twitchdev");
  EXPECT_TRUE(f.shell.wait_for("auth-success", 1, 5s));
  EXPECT_TRUE(f.shell.wait_for("ads-auth-success", 1, 5s));
}

}  // namespace
}  // namespace wavelark::twitch

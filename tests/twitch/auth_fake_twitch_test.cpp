// The Twitch sign-in and token code over real HTTPS against the in-process fake Twitch (test CA). The
// sign-in roads store their tokens in the real Secret Service (scripts/test runs ctest inside a private
// D-Bus session with an unlocked gnome-keyring).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/uuid.hpp"
#include "fake_twitch.hpp"
#include "support.hpp"
#include "twitch/auth.hpp"
#include "twitch/device_login.hpp"
#include "twitch/name_check.hpp"

namespace wavelark::twitch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

// One fake Twitch with a context wired to it. Tests that only look at the results use the
// in-memory store; the sign-in roads pass the libsecret store instead. Each Live brings its own
// refresh gate, so a hold or a shared refresh in one test cannot reach another.
struct Live {
  explicit Live(std::shared_ptr<platform::SecretStore> store = std::make_shared<platform::MemorySecretStore>())
      : keychain(std::move(store)) {
    twitch.start();
    const auto e = twitch.endpoints();
    // The sleep hook captures this, so a Live has to stay where it was built: a copy would still
    // record its waits in the first object.
    ctx = AuthContext{.http = net::make_https_client(),
                      .secrets = keychain,
                      .endpoints = e,
                      .sleep = [this](std::chrono::seconds d) -> boost::asio::awaitable<void> {
                        waits.push_back(d.count());
                        co_return;
                      },
                      .bot_refresh = std::make_shared<RefreshGate>()};
  }
  std::optional<std::string> stored(std::string_view account) {
    auto r = keychain->read(account);
    // A keychain error becomes a visible text instead of nullopt. Otherwise a check that nothing
    // was stored would also pass when the keychain could not be read.
    return r ? *r : std::optional<std::string>("<keychain error: " + r.error() + ">");
  }

  fakes::FakeTwitch twitch;
  std::shared_ptr<platform::SecretStore> keychain;
  AuthContext ctx;
  std::vector<long> waits;  // the poll waits in seconds, recorded instead of slept
};

// The libsecret store under a service of its own, so a developer's real Wavelark entries are never
// touched; its four entries are deleted again at the end.
struct RealKeychain {
  // The random suffix gives each instance its own service name, so two runs at the same time, or
  // the two cases of one test, do not see each other's tokens.
  RealKeychain() : store(platform::make_libsecret_store("Wavelark test " + new_uuid_v4())) {}
  ~RealKeychain() { (void)auth::clear_tokens(*store); }
  std::shared_ptr<platform::SecretStore> store;
};

using SignInApp = fake::TestApp;

// Looks only at the environment variable. A session bus without an unlocked keyring still counts
// as present, and the test then fails instead of being skipped.
bool have_secret_service() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// First a valid token comes back unchanged, then the same token is expired on the fake's side and
// three callers ask at once. Exactly one of them may spend the refresh token; the other two have
// to end up with the token it obtained.
TEST(AuthAgainstFakeTwitch, ExpiredTokenIsRefreshedOnceForConcurrentCallers) {
  Live live;
  const auto issued = live.twitch.issue_tokens("twitchdev");
  ASSERT_TRUE(auth::store_tokens(*live.keychain, {issued.access_token, issued.refresh_token}));

  auto valid = fake::run(auth::load_access_token(live.ctx, "client-1"));
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(*valid, issued.access_token);

  live.twitch.expire_access_token(issued.access_token);
  // Forgets the requests made so far, so that the count below covers the three concurrent callers
  // alone.
  live.twitch.clear_requests();
  boost::asio::io_context io;
  std::vector<Result<std::string>> results;
  for (int i = 0; i < 3; ++i) {
    // co_spawn keeps its own copy of the lambda, so the coroutine outlives this loop pass. What it
    // captures by reference, live and results, is declared outside the loop and lasts until
    // io.run() returns.
    auto caller = [&]() -> boost::asio::awaitable<void> {
      results.push_back(co_await auth::load_access_token(live.ctx, "client-1"));
    };
    boost::asio::co_spawn(io, caller, boost::asio::detached);
  }
  // Nothing has run before this call. One thread then drives all three coroutines, which is why
  // results needs no lock.
  io.run();
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0]) << results[0].error();
  for (const auto& r : results) EXPECT_EQ(r.value_or("error: " + r.error()), *results[0]);
  EXPECT_EQ(live.twitch.requests("/oauth2/token").size(), 1u);
  EXPECT_NE(*results[0], issued.access_token);
  EXPECT_TRUE(live.twitch.access_token_valid(*results[0]));
  EXPECT_EQ(live.stored(auth::kAccessTokenAccount), *results[0]);
  // The refresh replaces both entries. Keeping the old refresh token would break the next refresh,
  // because Twitch accepts each one once.
  EXPECT_NE(live.stored(auth::kRefreshTokenAccount), issued.refresh_token);

  auto info = fake::run(auth::token_info(live.ctx, *results[0]));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->login, "twitchdev");
}

TEST(AuthAgainstFakeTwitch, BotSignInEndToEndIntoTheRealKeychain) {
  if (!have_secret_service()) GTEST_SKIP() << "no D-Bus session: run through scripts/test";
  struct Case {
    const char* account_mode;  // nullptr: unset
    // With no account mode set, the channel follows the account that signed in, so "mychannel"
    // becomes "twitchdev". In "bot" mode the bot is a separate account and the streamer's channel
    // has to survive the sign-in.
    const char* channel_after;
  } cases[] = {{nullptr, "twitchdev"}, {"bot", "mychannel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account_mode ? c.account_mode : "(unset)");
    // Declared before live and therefore destroyed after it: the entries are deleted once the fake
    // and the context are gone.
    RealKeychain keychain;
    Live live(keychain.store);
    SignInApp signin;
    signin.set("channel", "mychannel");
    if (c.account_mode) signin.set("account_mode", c.account_mode);

    auto start = fake::run(auth::request_device_code(live.ctx, "client-1", {"chat:read", "chat:edit"}));
    ASSERT_TRUE(start) << start.error();
    // The device code is handed to the response on purpose: the checks below show that the JSON
    // for the panel leaves it out, while the interval does get through.
    const std::string shown = models::to_json(models::DeviceCodeResponse{
        start->device_code, start->user_code, start->verification_uri, start->interval, start->expires_in});
    EXPECT_THAT(shown, Not(HasSubstr(start->device_code))) << "the device code stays in the core";
    EXPECT_THAT(shown, HasSubstr(R"("interval":5)"));

    // Each poll is preceded by a wait. The code's interval is 5, so the waits run 5 (pending), 5
    // (slow_down, which adds five) and 10 (ok): three waits and three polls.
    live.twitch.script_device_polls({"authorization_pending", "slow_down", "ok"});
    fake::run(device_login(signin.app, live.ctx, "client-1", start->device_code, start->interval));

    EXPECT_THAT(live.waits, ElementsAre(5, 5, 10)) << "every interval, five seconds more after slow_down";
    const auto polls = live.twitch.requests("/oauth2/token");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].form().at("device_code"), start->device_code);
    EXPECT_THAT(
        fake::event_pairs(signin.shell),
        ElementsAre(Pair("auth-success", R"({"id":"141981764","login":"twitchdev","displayName":"TwitchDev"})")));
    const auto access = live.stored(auth::kAccessTokenAccount);
    ASSERT_TRUE(access);
    EXPECT_TRUE(live.twitch.access_token_valid(*access));
    EXPECT_TRUE(live.stored(auth::kRefreshTokenAccount));
    EXPECT_EQ(signin.setting("bot_login"), "twitchdev");
    EXPECT_EQ(signin.setting("channel"), c.channel_after);
    EXPECT_EQ(signin.setting("bot_user_id"), "141981764");

    // The stored pair is what the bot start then uses.
    auto token = fake::run(auth::load_access_token(live.ctx, "client-1"));
    EXPECT_EQ(token.value_or(token.error()), *access);
  }
}

// A refusal is final: after one pending answer the second poll is declined, polling stops at two
// requests, and neither the keychain nor the settings have changed.
TEST(AuthAgainstFakeTwitch, RefusedBotSignInStoresNothing) {
  Live live;
  SignInApp signin;
  auto start = fake::run(auth::request_device_code(live.ctx, "client-1", {"chat:read"}));
  ASSERT_TRUE(start) << start.error();
  live.twitch.script_device_polls({"authorization_pending", "access_denied"});
  fake::run(device_login(signin.app, live.ctx, "client-1", start->device_code, start->interval));

  EXPECT_THAT(fake::event_pairs(signin.shell),
              ElementsAre(Pair("auth-error", R"("The sign-in was declined on Twitch. Start it again to connect.")")));
  EXPECT_EQ(live.twitch.requests("/oauth2/token").size(), 2u);
  EXPECT_EQ(live.stored(auth::kAccessTokenAccount), std::nullopt);
  EXPECT_EQ(signin.setting("bot_login"), std::nullopt);
}

// The sign-in obeys the streamer and the clock: Cancel while Twitch still says "pending" means no later
// authorization signs in; a code that only ever gets "pending" stops at its expiry; a code Twitch has
// forgotten (it expired on Twitch's side) gets a text a person can act on; Twitch down for a moment does
// not end the sign-in.
TEST(AuthAgainstFakeTwitch, SignInObeysCancelAndTheCodesExpiry) {
  // Far more pending answers than the expiry case can use up, so the fake never gets as far as
  // granting the code there.
  const std::vector<std::string> pending(30, "authorization_pending");
  struct Case {
    const char* name;
    int expires_in;                   // the fake's code life
    std::vector<std::string> script;  // the fake's answers to the polls (then a grant)
    // Counts from 1. Cancel at wait 2 means one wait and one poll have passed; the login has to
    // notice the cancel after the second wait and before it polls again, hence one poll in that
    // case.
    int cancel_at_wait;               // Cancel pressed during this wait (0: never)
    std::function<void(fakes::FakeTwitch&)> outage;
    std::optional<std::string> error;  // the one auth-error; none: no event at all
    std::size_t polls;
    bool signed_in;
  };
  std::vector<std::string> five_pending(pending.begin(), pending.begin() + 5);
  // The expected polls follow from the interval of 5. With a life of 12 seconds there are polls at
  // 5 and 10, and the next would fall at 15, past the end, so there are two. In the outage case
  // the 503, the 429, the pending answer and the grant make four.
  const Case cases[] = {
      {"Cancel at the second wait, Twitch authorizes at the sixth poll", 1800, five_pending, 2, nullptr, std::nullopt,
       1, false},
      {"only pending answers until the code expires", 12, pending, 0, nullptr,
       "The sign-in code expired. Start the sign-in again.", 2, false},
      {"Twitch down twice, then the authorization",
       1800,
       {"authorization_pending"},
       0,
       [](fakes::FakeTwitch& t) {
         t.push_outage("POST", "/oauth2/token", 503);
         t.push_outage("POST", "/oauth2/token", 429);
       },
       std::nullopt,
       4,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Live live;
    SignInApp signin;
    // Has to come before the code is requested, because the life is handed out together with the
    // code.
    live.twitch.set_device_expires_in(c.expires_in);
    auto start = fake::run(auth::request_device_code(live.ctx, "client-1", {"chat:read"}));
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->expires_in, static_cast<std::uint64_t>(c.expires_in));
    live.twitch.script_device_polls(c.script);
    if (c.outage) c.outage(live.twitch);
    int waits = 0;
    bool cancelled = false;  // the panel's Cancel
    // Replaces the recording sleep and returns at once, so no real time passes. The expiry case
    // can therefore only end because the login adds up its waits, not because a clock ran out.
    live.ctx.sleep = [&](std::chrono::seconds) -> boost::asio::awaitable<void> {
      if (++waits == c.cancel_at_wait) cancelled = true;
      co_return;
    };
    fake::run(device_login(signin.app, live.ctx, "client-1", start->device_code, start->interval, start->expires_in,
                           [&] { return cancelled; }));
    // Three outcomes: success, one error with its exact text, or no event at all. A cancelled
    // sign-in belongs to the last kind, since the user already knows about it.
    if (c.signed_in)
      EXPECT_THAT(fake::event_pairs(signin.shell), ElementsAre(Pair("auth-success", ::testing::_)));
    else if (c.error)
      EXPECT_THAT(fake::event_pairs(signin.shell), ElementsAre(Pair("auth-error", nlohmann::json(*c.error).dump())));
    else
      EXPECT_TRUE(fake::event_pairs(signin.shell).empty());
    EXPECT_EQ(live.twitch.requests("/oauth2/token").size(), c.polls);
    EXPECT_EQ(live.stored(auth::kAccessTokenAccount).has_value(), c.signed_in);
  }

  // Twitch no longer knows the code: it expired on Twitch's clock before ours said so.
  Live live;
  // Here the limit is on the fake's side. poll_device_token is called directly and is given an
  // interval but no expiry, so the error has to come from Twitch's answer to the poll.
  live.twitch.set_device_expires_in(1);
  auto start = fake::run(auth::request_device_code(live.ctx, "client-1", {"chat:read"}));
  ASSERT_TRUE(start) << start.error();
  live.ctx.sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the fake's expiry, however slow
    co_return;
  };
  auto polled = fake::run(auth::poll_device_token(live.ctx, "client-1", start->device_code, 1));
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error(),
            "Twitch no longer knows this sign-in code (it expired or was used already). Start the sign-in again.");
}

TEST(AuthAgainstFakeTwitch, AdsSignInOnlyForTheChannelsOwnAccount) {
  if (!have_secret_service()) GTEST_SKIP() << "no D-Bus session: run through scripts/test";
  RealKeychain keychain;
  Live live(keychain.store);
  SignInApp signin;

  // The fake authorizes as twitchdev both times; only the channel name passed to ads_login
  // differs. The first run must refuse the token before anything is stored.
  auto other = fake::run(auth::request_device_code(live.ctx, "client-1", {"channel:read:ads"}));
  ASSERT_TRUE(other) << other.error();
  fake::run(ads_login(signin.app, live.ctx, "client-1", other->device_code, other->interval, "mychannel"));
  EXPECT_THAT(fake::event_pairs(signin.shell),
              ElementsAre(Pair("ads-auth-error",
                               "\"Authorized as “twitchdev”, but channel is “mychannel”. Log into "
                               "Twitch as the streamer and try again.\"")));
  EXPECT_EQ(live.stored(auth::kAdsAccessTokenAccount), std::nullopt);
  EXPECT_FALSE(auth::has_ads_tokens(*live.keychain));

  // The shell keeps every event it has recorded. Without this the first run's error would still be
  // in the list and the exact match below would fail.
  signin.shell.clear_events();
  auto own = fake::run(auth::request_device_code(live.ctx, "client-1", {"channel:read:ads"}));
  ASSERT_TRUE(own) << own.error();
  fake::run(ads_login(signin.app, live.ctx, "client-1", own->device_code, own->interval, "twitchdev"));
  EXPECT_THAT(
      fake::event_pairs(signin.shell),
      ElementsAre(Pair("ads-auth-success", R"({"id":"141981764","login":"twitchdev","displayName":"TwitchDev"})")));
  const auto ads = live.stored(auth::kAdsAccessTokenAccount);
  ASSERT_TRUE(ads);
  EXPECT_TRUE(live.twitch.access_token_valid(*ads));
  EXPECT_TRUE(auth::has_ads_tokens(*live.keychain));
  EXPECT_EQ(live.stored(auth::kAccessTokenAccount), std::nullopt) << "the bot's entries are not touched";
  EXPECT_EQ(signin.setting("bot_login"), std::nullopt);
}

TEST(AuthAgainstFakeTwitch, AppNameCheckOutcomes) {
  Live live;
  // Used up by the first case that really asks, "Cool Bot", which makes it the "unknown" one.
  // Moving an asking case in front of it would give that case the 500 instead.
  live.twitch.push_reply("POST", "/gql", fakes::Reply::json(500, R"({"error":"Internal Server Error"})"));
  struct Case {
    const char* name;
    // Whether the name leads to a lookup at all. "ab" is too short and "!!!" has no letters or
    // digits to look up, so both are answered without a request.
    bool asks;
    const char* status;
    std::string message;
    std::optional<std::string> suggested;
  } cases[] = {
      {"ab", false, "invalid", "Name must be between 3 and 100 characters.", {}},
      {"!!!", false, "unchecked",
       "Twitch can’t verify this style of app name ahead of time. If Create fails, try a shorter unique name "
       "(letters/numbers) that includes your channel.",
       "MyChannelBot"},
      {"Cool Bot", true, "unknown",
       "Couldn’t reach Twitch to check. You can continue — if the name is taken when you Create, pick another.",
       "cool_bot_bot"},
      {"Nobody Uses This",
       true,
       "available",
       "No Twitch account uses “nobody_uses_this” — good unique choice for your app name.",
       {}},
      {"TWITCHDEV", true, "taken",
       "“TwitchDev” is already a Twitch username. App names are separate, but for uniqueness try adding your "
       "channel name.",
       "twitchdev_bot"},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fake::run(auth::check_app_name_hint(live.ctx, c.name));
    ASSERT_TRUE(got) << got.error();
    // Only "invalid" blocks the user. A taken, unknown or unchecked name is a hint, and the
    // sign-up may go on.
    EXPECT_EQ(got->ok, std::string(c.status) != "invalid");
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->message, c.message);
    EXPECT_EQ(got->suggested, c.suggested);
    if (c.asks) ++asked;
    // The running total shows which case sent a request: it goes 0, 0, 1, 2, 3 over the five
    // names, so a lookup for a name that should not be asked about shows up at that name.
    EXPECT_EQ(live.twitch.requests("/gql").size(), asked);
  }
  const auto lookups = live.twitch.requests("/gql");
  ASSERT_FALSE(lookups.empty());
  EXPECT_EQ(lookups.back().header("Client-ID"), gql_client_id_setting());
}

}  // namespace
}  // namespace wavelark::twitch

// Token storage, validation and refresh against a scripted HTTPS client and the in-memory keychain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/runtime.hpp"
#include "support.hpp"
#include "support/recording_shell.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "twitch/eventsub/ads_token.hpp"

namespace wavelark::twitch::auth {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using fake::broken;
using fake::reply;
using ::testing::HasSubstr;
using ::testing::Not;

// Keys of the scripted client: method and path without the host. They have to match what
// fake::route_of makes of a request, or the scripted answers are not found.
constexpr const char* kValidate = "GET /oauth2/validate";
constexpr const char* kToken = "POST /oauth2/token";
constexpr const char* kUsers = "GET /helix/users";

// Has both login and user_id; an answer to validation that lacks the login counts as an invalid
// token.
const std::string kValidBody = R"({"client_id":"c","login":"botty","scopes":["chat:read"],"user_id":"42"})";
const std::string kRefreshed = R"({"access_token":"new-access","refresh_token":"new-refresh"})";

// A complete context without a network. http and keychain are declared before ctx because its
// initializer copies them; the tests keep using these two members to script answers and to look at
// what was stored, even after they swap ctx.secrets.
struct AuthFixture {
  std::shared_ptr<fake::ScriptedHttp> http = std::make_shared<fake::ScriptedHttp>();
  std::shared_ptr<platform::MemorySecretStore> keychain = std::make_shared<platform::MemorySecretStore>();
  AuthContext ctx{.http = http,
                  .secrets = keychain,
                  .endpoints = {.oauth_url = "https://oauth.test/oauth2",
                                .helix_url = "https://helix.test/helix",
                                .gql_url = "https://gql.test/gql"},
                  .bot_refresh = std::make_shared<RefreshGate>()};
};

// One row of the outcome table: what the keychain holds, what Twitch answers, and what must be
// returned and left behind. In the token fields nullopt means that there is no entry, which is
// different from an entry holding an empty string.
struct LoadCase {
  const char* name;
  std::optional<std::string> access, refresh;
  std::optional<Answer> validate, refresh_answer;
  std::string expect;  // the token, or the error text
  bool expect_ok;
  std::optional<std::string> access_after, refresh_after;
  // Tells the roads apart: 0 when there is no access token to check, 1 when validation settles it,
  // 2 when a refresh follows.
  std::size_t requests;
};

TEST(LoadAccessToken, Outcomes) {
  // The refresh answer decides what happens to the entries. A 400 saying "Invalid refresh token"
  // ends the session and deletes both; another 400 is refused but keeps them; 503, 429 and a
  // broken connection are passing failures that also keep them. Deleting in those cases would
  // force a new sign-in after a short outage.
  const LoadCase cases[] = {
      {"no token: no request", {}, {}, {}, {}, std::string(kNotLoggedIn), false, {}, {}, 0},
      {"no token even with a refresh token", {}, "r", {}, {}, std::string(kNotLoggedIn), false, {}, "r", 0},
      {"valid token returned unchanged", "a", "r", reply(200, kValidBody), {}, "a", true, "a", "r", 1},
      {"invalid, no refresh token", "a", {}, reply(401, "{}"), {}, std::string(kSessionExpired), false, "a", {}, 1},
      {"invalid, refresh token revoked: the session ends and its entries go",
       "a",
       "r",
       reply(401, "{}"),
       reply(400, R"({"error":"Bad Request","status":400,"message":"Invalid refresh token"})"),
       std::string(kSessionEnded),
       false,
       {},
       {},
       2},
      {"invalid, refresh refused otherwise: entries kept", "a", "r", reply(401, "{}"),
       reply(400, R"({"status":400,"message":"invalid client"})"), std::string(kRefreshRefused), false, "a", "r", 2},
      {"invalid, Twitch down: a passing failure", "a", "r", reply(401, "{}"),
       reply(503, R"({"status":503,"message":"Service Unavailable"})"), renew_delayed_text("Twitch answered 503"),
       false, "a", "r", 2},
      {"invalid, rate-limited: a passing failure", "a", "r", reply(401, "{}"), reply(429, R"({"status":429})"),
       renew_delayed_text("Twitch answered 429"), false, "a", "r", 2},
      {"invalid, refreshed", "a", "r", reply(401, "{}"), reply(200, kRefreshed), "new-access", true, "new-access",
       "new-refresh", 2},
      {"refresh without a refresh token keeps the old one", "a", "r", reply(401, "{}"),
       reply(200, R"({"access_token":"new-access"})"), "new-access", true, "new-access", "r", 2},
      {"validate answer without login counts as invalid", "a", "r", reply(200, R"({"user_id":"42"})"),
       reply(200, kRefreshed), "new-access", true, "new-access", "new-refresh", 2},
      {"network down: the refresh's own error, as a passing failure", "a", "r", broken("connect: refused (validate)"),
       broken("connect: refused (refresh)"), renew_delayed_text("connect: refused (refresh)"), false, "a", "r", 2},
      {"empty stored token is still validated", "", "r", reply(200, kValidBody), {}, "", true, "", "r", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, gate included. A shared gate would still be holding off after a row with a
    // passing failure, and the next row would get that error without sending a request.
    AuthFixture f;
    if (c.access) {
      ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, *c.access));
    }
    if (c.refresh) {
      ASSERT_TRUE(f.keychain->write(kRefreshTokenAccount, *c.refresh));
    }
    // Only what the row expects to be asked is scripted; the total at the end catches a request
    // too many.
    if (c.validate) f.http->script(kValidate, {*c.validate});
    if (c.refresh_answer) f.http->script(kToken, {*c.refresh_answer});

    auto got = fake::run(load_access_token(f.ctx, "client-1"));
    ASSERT_EQ(got.has_value(), c.expect_ok) << (got ? *got : got.error());
    EXPECT_EQ(got ? *got : got.error(), c.expect);
    // Checked for failures too: a failed refresh must not leave half a pair behind.
    EXPECT_EQ(f.keychain->peek(kAccessTokenAccount), c.access_after);
    EXPECT_EQ(f.keychain->peek(kRefreshTokenAccount), c.refresh_after);
    EXPECT_EQ(f.http->total(), c.requests);
  }
}

TEST(LoadAccessToken, RequestsCarryTheTokenAndTheFormInOrder) {
  AuthFixture f;
  ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "old-access"));
  // The space, slash and plus have to be escaped in a form body. Sent raw, the plus would arrive
  // as a space and Twitch would see a different token.
  ASSERT_TRUE(f.keychain->write(kRefreshTokenAccount, "old refresh/+"));
  f.http->script(kValidate, {reply(401, "{}")});
  f.http->script(kToken, {reply(200, kRefreshed)});
  ASSERT_TRUE(fake::run(load_access_token(f.ctx, "client-1")));

  auto validate = f.http->requests(kValidate).at(0);
  EXPECT_EQ(validate.url, "https://oauth.test/oauth2/validate");
  // Validation uses the "OAuth" scheme, whereas the Helix request in the FetchUser test carries
  // "Bearer".
  EXPECT_EQ(fake::header(validate, "Authorization"), "OAuth old-access");
  auto refresh = f.http->requests(kToken).at(0);
  EXPECT_EQ(refresh.url, "https://oauth.test/oauth2/token");
  // Compares the whole encoded string, so the order of the fields counts as well as their values.
  EXPECT_EQ(refresh.body,
            net::form_encode(
                {{"client_id", "client-1"}, {"grant_type", "refresh_token"}, {"refresh_token", "old refresh/+"}}));
  EXPECT_LT(refresh.total_timeout.count(), 120'000) << "every Twitch request has a time limit";
}

// Refuses to read or to delete one account and passes everything else through.
class Refusing final : public platform::SecretStore {
 public:
  // Holds a reference, so the inner store has to outlive this object. The two flags are
  // independent: one test can lock an entry for reading, another can let it be read but not
  // deleted.
  Refusing(platform::SecretStore& inner, std::string account, bool reads, bool removals)
      : inner_(inner), account_(std::move(account)), reads_(reads), removals_(removals) {}
  Result<std::optional<std::string>> read(std::string_view a) override {
    if (reads_ && a == account_) return fail("Keychain: item is locked");
    return inner_.read(a);
  }
  // Writes are never refused, so a test can still put a token into the locked account.
  Status write(std::string_view a, std::string_view s) override { return inner_.write(a, s); }
  Status remove(std::string_view a) override {
    if (removals_ && a == account_) return fail("Keychain: item is locked");
    return inner_.remove(a);
  }

 private:
  platform::SecretStore& inner_;
  std::string account_;
  bool reads_, removals_;
};

// Three places where the keychain can refuse. If the access token cannot be read, its error is
// passed on and nothing is sent; if only the refresh token cannot be read, validation has already
// happened and the session is reported as expired.
TEST(LoadAccessToken, AKeychainThatRefusesSaysWhyAndNoRequestIsMade) {
  {
    AuthFixture f;  // nothing can be read at all: no request is made
    f.keychain->fail_with(std::string(platform::kNoSecretService));
    auto got = fake::run(load_access_token(f.ctx, "client-1"));
    EXPECT_EQ(got.error(), platform::kNoSecretService);  // what is missing, not "not logged in"
    EXPECT_EQ(f.http->total(), 0u);
  }
  {
    AuthFixture f;  // the access token is refused even though it is there
    ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "a"));
    // Only the context sees the refusing store. f.keychain still points to the real one behind it,
    // keeps it alive and stays readable for the checks.
    f.ctx.secrets = std::make_shared<Refusing>(*f.keychain, std::string(kAccessTokenAccount), true, false);
    EXPECT_EQ(fake::run(load_access_token(f.ctx, "client-1")).error(), "Keychain: item is locked");
    EXPECT_EQ(f.http->total(), 0u);
  }
  {
    AuthFixture f;  // an invalid token whose refresh token is refused: no refresh is attempted
    ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "a"));
    ASSERT_TRUE(f.keychain->write(kRefreshTokenAccount, "r"));
    f.ctx.secrets = std::make_shared<Refusing>(*f.keychain, std::string(kRefreshTokenAccount), true, false);
    f.http->script(kValidate, {reply(401, "{}")});
    // The same text as for a missing refresh token: without one that can be read, the user has to
    // sign in again either way.
    EXPECT_EQ(fake::run(load_access_token(f.ctx, "client-1")).error(), kSessionExpired);
    EXPECT_EQ(f.http->count(kToken), 0u);
    EXPECT_EQ(f.keychain->peek(kAccessTokenAccount), "a");
  }
}

// `n` callers of load_access_token started together on one thread, in start order.
std::vector<Result<std::string>> load_concurrently(AuthFixture& f, int n) {
  // One thread runs all the callers, so they interleave only where they wait and results needs no
  // lock. Results are added as the calls finish; run() returns when the last one has.
  boost::asio::io_context io;
  std::vector<Result<std::string>> results;
  for (int i = 0; i < n; ++i) {
    auto caller = [&]() -> boost::asio::awaitable<void> {
      results.push_back(co_await load_access_token(f.ctx, "client-1"));
    };
    boost::asio::co_spawn(io, caller, boost::asio::detached);
  }
  io.run();
  return results;
}

// Twitch refresh tokens are single-use: a second refresh with the same token would be refused.
TEST(LoadAccessToken, ConcurrentCallersShareOneRefresh) {
  AuthFixture f;
  ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "old-access"));
  ASSERT_TRUE(f.keychain->write(kRefreshTokenAccount, "old-refresh"));
  // A single scripted answer is enough for several callers: the last one is repeated for further
  // requests on that route.
  f.http->script(kValidate, {reply(401, "{}")});
  // The 30 ms keep the first refresh under way while the other callers arrive. The 400 is a trap:
  // a second refresh would receive it, and its caller would return an error instead of
  // "new-access".
  f.http->script(kToken, {reply(200, kRefreshed, 30ms), reply(400, "{}")});

  const auto results = load_concurrently(f, 3);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_EQ(r.value_or("error: " + r.error()), "new-access");
  EXPECT_EQ(f.http->count(kToken), 1u);
  EXPECT_EQ(f.keychain->peek(kRefreshTokenAccount), "new-refresh");
}

// The gate belongs to the application: contexts built for it share it, and a context built without one
// refuses to refresh rather than spending the single-use refresh token on a private gate.
TEST(LoadAccessToken, ContextsOfOneApplicationShareItsGate) {
  AuthFixture f;
  ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "old-access"));
  ASSERT_TRUE(f.keychain->write(kRefreshTokenAccount, "old-refresh"));
  f.http->script(kValidate, {reply(401, "{}")});
  f.http->script(kToken, {reply(200, kRefreshed, 30ms), reply(400, "{}")});
  test_support::RecordingShell shell;
  net::Runtime runtime(1);
  core::App app(shell, runtime);
  TwitchContext attached;
  attached.auth = f.ctx;
  // A gate that differs from the application's, to show that attach_context does not keep it. If
  // it did, code using the application's own gate could refresh beside it.
  attached.auth.bot_refresh = std::make_shared<RefreshGate>();  // replaced by the application's own
  attach_context(app, attached);
  // Two contexts fetched separately, as two parts of the application would do it. Sharing one
  // object here would prove nothing about the gate.
  const AuthContext contexts[] = {context(app)->auth, context(app)->auth};
  ASSERT_EQ(contexts[0].bot_refresh, app.bot_refresh_gate());

  boost::asio::io_context io;
  std::vector<Result<std::string>> results;
  for (const auto& ctx : contexts) {
    auto caller = [&]() -> boost::asio::awaitable<void> {
      results.push_back(co_await load_access_token(ctx, "client-1"));
    };
    boost::asio::co_spawn(io, caller, boost::asio::detached);
  }
  io.run();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_EQ(r.value_or("error: " + r.error()), "new-access");
  EXPECT_EQ(f.http->count(kToken), 1u);

  // Leaves bot_refresh unset, so this context has no gate.
  AuthContext without_gate{.http = f.http, .secrets = f.keychain, .endpoints = f.ctx.endpoints};
  // The scripted 401 still applies, so "stale" is found invalid and a refresh is needed. It has to
  // stop before the request: the token count stays at 1 and the stored refresh token is untouched.
  ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "stale"));
  auto refused = fake::run(load_access_token(without_gate, "client-1"));
  EXPECT_EQ(refused.error(), "cannot refresh the Twitch session: no refresh gate was given");
  EXPECT_EQ(f.http->count(kToken), 1u);
  EXPECT_EQ(f.keychain->peek(kRefreshTokenAccount), "new-refresh");
}

TEST(LoadAccessToken, LateCallerUsesTheTokenAnEarlierRefreshStored) {
  AuthFixture f;
  ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "old-access"));
  ASSERT_TRUE(f.keychain->write(kRefreshTokenAccount, "old-refresh"));
  // The second caller's validation answers only after the first caller's refresh has finished.
  f.http->script(kValidate, {reply(401, "{}"), reply(401, "{}", 60ms)});
  // The first caller is done after about 10 ms and has stored "new-access". The second hears 401
  // for "old-access" at 60 ms, when no refresh is running any more, so it has to notice that the
  // stored token is no longer the one it checked. Refreshing anyway would meet the 400.
  f.http->script(kToken, {reply(200, kRefreshed, 10ms), reply(400, "{}")});

  const auto results = load_concurrently(f, 2);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_EQ(r.value_or("error: " + r.error()), "new-access");
  EXPECT_EQ(f.http->count(kToken), 1u);
}

// A refresh's answer arrives after the user signed out, or signed in again (perhaps as someone else): the
// keychain keeps what the user did, and the caller gets the token in use, if any. Both the bot's token
// and the streamer's ad token.
TEST(LoadAccessToken, ARefreshNeverUndoesASignOutOrANewSignIn) {
  const std::string streamer_valid =
      R"({"client_id":"c","login":"streamer","scopes":["channel:read:ads"],"user_id":"7"})";
  struct Case {
    const char* name;
    // Chooses the keychain entries, the store function and the road: load_access_token for the
    // bot, resolve_ads_token for the streamer.
    TokenPair pair;
    bool sign_in;        // else a sign-out, while the refresh request is on its way
    std::string expect;  // the token in use, or the error text
  };
  const Case cases[] = {
      {"bot, sign-out", TokenPair::bot, false, std::string(kNotLoggedIn)},
      {"bot, new sign-in", TokenPair::bot, true, "other-access"},
      {"ads, sign-out", TokenPair::ads, false, std::string(kNotLoggedIn)},
      {"ads, new authorisation", TokenPair::ads, true, "other-access"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthFixture f;
    const bool bot = c.pair == TokenPair::bot;
    const auto access = bot ? kAccessTokenAccount : kAdsAccessTokenAccount;
    const auto refresh = bot ? kRefreshTokenAccount : kAdsRefreshTokenAccount;
    ASSERT_TRUE(f.keychain->write(access, "old-access"));
    ASSERT_TRUE(f.keychain->write(refresh, "old-refresh"));
    // The first validation rejects "old-access" and so starts the refresh. A later one, such as
    // the check of the streamer's new token, gets a valid answer whose login matches the channel
    // asked for below.
    f.http->script(kValidate, {reply(401, "{}"), reply(200, streamer_valid)});
    f.http->script(kToken, {reply(200, kRefreshed)});
    // Runs as the refresh request goes out, before its answer is processed. That puts the user's
    // action exactly between reading the old pair and storing the new one.
    f.http->observer = [&](const net::HttpRequest& request) {
      if (fake::route_of(request) != kToken) return;
      if (!c.sign_in) {
        (void)clear_tokens(*f.keychain);
      } else if (bot) {
        (void)store_tokens(*f.keychain, {"other-access", "other-refresh"});
      } else {
        (void)store_ads_tokens(*f.keychain, {"other-access", "other-refresh"});
      }
    };

    // A placeholder that both branches overwrite; its text would show up in the comparison if one
    // did not.
    Result<std::string> got = fail("not run");
    if (bot) {
      got = fake::run(load_access_token(f.ctx, "client-1"));
    } else {
      eventsub::AdsContext ads;
      ads.auth = f.ctx;
      // The ad token has a gate of its own, apart from the bot's, because the two refresh tokens
      // are renewed independently.
      ads.ads_refresh = std::make_shared<RefreshGate>();
      auto resolved = fake::run(eventsub::resolve_ads_token(ads, "client-1", "streamer"));
      got = resolved ? Result<std::string>(resolved->access_token) : fail(resolved.error());
    }
    EXPECT_EQ(got ? *got : got.error(), c.expect);
    // Shows that the refresh really took place, so the case did test the race. Its "new-access"
    // must then appear neither in the result nor in the keychain.
    EXPECT_EQ(f.http->count(kToken), 1u);
    EXPECT_EQ(f.keychain->peek(access), c.sign_in ? std::optional<std::string>("other-access") : std::nullopt);
    EXPECT_EQ(f.keychain->peek(refresh), c.sign_in ? std::optional<std::string>("other-refresh") : std::nullopt);
  }
}

TEST(TokenInfo, ReadsTheValidatedIdentity) {
  AuthFixture f;
  // Five answers for the five token_info calls below, used in order: a full one, one without
  // scopes, a 401, one whose scopes are a string instead of a list, and cut-off JSON.
  f.http->script(kValidate,
                 {reply(200, fake::testdata("oauth-validate.json")), reply(200, R"({"login":"x","user_id":"1"})"),
                  reply(401, "{}"), reply(200, R"({"login":"x","user_id":"1","scopes":"chat:read"})"),
                  reply(200, R"({"access_token":"SECRET-IN-BODY)")});
  auto info = fake::run(token_info(f.ctx, "t"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->login, "twitchdev");
  EXPECT_EQ(info->user_id, "141981764");
  EXPECT_EQ(info->scopes, std::vector<std::string>{"channel:read:subscriptions"});

  auto no_scopes = fake::run(token_info(f.ctx, "t"));
  ASSERT_TRUE(no_scopes);
  // Missing scopes are an empty list, not an error; scopes of the wrong type, two calls further
  // on, are an error.
  EXPECT_TRUE(no_scopes->scopes.empty());

  EXPECT_EQ(fake::run(token_info(f.ctx, "t")).error(), kSessionInvalid);
  EXPECT_FALSE(fake::run(token_info(f.ctx, "t")));
  auto garbled = fake::run(token_info(f.ctx, "t"));
  ASSERT_FALSE(garbled);
  EXPECT_THAT(garbled.error(), Not(HasSubstr("SECRET"))) << "a decoding error never quotes the body";
}

TEST(RefreshToken, ReadsTheDocumentedAnswers) {
  AuthFixture f;
  const std::string both = fake::testdata("oauth-refresh.json");
  // The test data holds two JSON objects, the success answer and then the error. The first "}"
  // followed by a newline ends the first object: split + 1 keeps the brace, split + 2 skips the
  // newline.
  const auto split = both.find("}\n");
  f.http->script(kToken, {reply(200, both.substr(0, split + 1)), reply(400, both.substr(split + 2))});
  auto ok = fake::run(refresh_token(f.ctx, "c", "r"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->access_token, "1syhtnddv9iusa5fh6h60otvl10wne");
  // Taken over literally: the percent sign must not be decoded as if it began an escape.
  EXPECT_EQ(ok->refresh_token, "eyJfMzUtNDU0OC4MWYwLTQ5MDY5ODY4NGNlMSJ9%asdfasdf=");
  EXPECT_EQ(fake::run(refresh_token(f.ctx, "c", "r")).error(), kSessionEnded);
}

// Every caller of one application learns from the gate: after a passing failure nobody asks Twitch again
// until the hold-off (5 s, then 10 s, …) is over; after a revocation nobody asks again at all.
TEST(LoadAccessToken, TheGateHoldsOffAfterAPassingFailureAndForGoodAfterARevocation) {
  AuthFixture f;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The lambda reads now by reference, so moving the variable moves the gate's clock and the
  // hold-offs need no real waiting.
  f.ctx.now = [&] { return now; };
  std::vector<std::string> heard;
  // The flag separates a failure that will pass from one that ends the session. Both kinds go into
  // one list, together with the releases, so their order is checked too.
  f.ctx.bot_refresh->set_hold_listener(
      [&](const std::string& e, bool final) { heard.push_back((final ? "final: " : "passing: ") + e); });
  f.ctx.bot_refresh->set_release_listener([&](const std::string& e) { heard.push_back("released: " + e); });
  ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "a"));
  ASSERT_TRUE(f.keychain->write(kRefreshTokenAccount, "r"));
  f.http->script(kValidate, {reply(401, "{}")});
  // One answer for each refresh that may really be sent: two failures, one success, and the
  // revocation for the second half of the test. A request made during a hold would use one up and
  // shift the rest.
  f.http->script(kToken, {reply(503, "{}"), reply(503, "{}"), reply(200, kRefreshed),
                          reply(400, R"({"status":400,"message":"Invalid refresh token"})")});
  const std::string busy = renew_delayed_text("Twitch answered 503");

  struct Step {
    // Added to the clock before the call, so the steps fall at 0, 4, 5, 14 and 15 seconds. The
    // first failure holds until 5; the second, at 5, holds for 10 seconds until 15.
    std::chrono::seconds later;
    std::string expect;    // token or error
    std::size_t requests;  // in all so far
  };
  const Step steps[] = {
      {0s, busy, 2},                         // validate + refresh; held for 5 s
      {4s, busy, 2},                         // within the hold: no request
      {1s, busy, 4},                         // the hold is over: asked again, held for 10 s now
      {9s, busy, 4}, {1s, "new-access", 6},  // Twitch is back
  };
  for (const auto& step : steps) {
    now += step.later;
    auto got = fake::run(load_access_token(f.ctx, "c"));
    EXPECT_EQ(got ? *got : got.error(), step.expect) << "after " << step.later.count() << " s";
    // A call within the hold adds nothing, not even a validation. Each call outside it adds two
    // requests, which gives 2, 2, 4, 4, 6.
    EXPECT_EQ(f.http->total(), step.requests);
  }
  // Calls answered from the hold are not announced again: five calls give two failures and one
  // release, and the release carries the text of the failure that is now over.
  EXPECT_EQ(heard, (std::vector<std::string>{"passing: " + busy, "passing: " + busy, "released: " + busy}));

  // Revoked: the dead pair goes, the listener hears it once, and the dead token is never offered again,
  // not even when the keychain would not let go of it.
  heard.clear();
  // Refuses to delete the access token, so the revoked one stays in the keychain and is found
  // again by the next call.
  Refusing keep(*f.keychain, std::string(kAccessTokenAccount), false, true);
  // keep lives on the stack, so the shared pointer gets a deleter that does nothing.
  f.ctx.secrets = std::shared_ptr<platform::SecretStore>(&keep, [](auto*) {});
  ASSERT_TRUE(f.keychain->write(kAccessTokenAccount, "new-access"));
  f.http->script(kValidate, {reply(401, "{}")});
  EXPECT_EQ(fake::run(load_access_token(f.ctx, "c")).error(), kSessionEnded);
  EXPECT_EQ(heard, std::vector<std::string>{"final: " + std::string(kSessionEnded)});
  // The refresh entry could be deleted and is gone, although deleting the access entry was
  // refused.
  EXPECT_EQ(f.keychain->peek(kRefreshTokenAccount), std::nullopt);
  const auto before = f.http->total();
  // Far beyond the hold-offs of 5 and 10 seconds seen above. The unchanged request count shows
  // that a revocation does not run out with time.
  now += 1h;
  EXPECT_EQ(fake::run(load_access_token(f.ctx, "c")).error(), kSessionEnded);
  EXPECT_EQ(f.http->total(), before);
}

TEST(FetchUser, Outcomes) {
  AuthFixture f;
  // One answer per fetch_user call, in order: the documented one, two users at once, none, a
  // server error, and a user without login and display name.
  f.http->script(kUsers, {reply(200, fake::testdata("helix-users.json")),
                          reply(200, R"({"data":[{"id":"1","login":"a","display_name":""},)"
                                     R"({"id":"2","login":"b","display_name":"B"}]})"),
                          reply(200, R"({"data":[]})"), reply(500, "oops"), reply(200, R"({"data":[{"id":"1"}]})")});
  auto user = fake::run(fetch_user(f.ctx, "client-1", "tok"));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(to_json(*user), R"({"id":"141981764","login":"twitchdev","displayName":"TwitchDev"})");
  auto request = f.http->requests(kUsers).at(0);
  EXPECT_EQ(request.url, "https://helix.test/helix/users");
  EXPECT_EQ(fake::header(request, "Client-Id"), "client-1");
  EXPECT_EQ(fake::header(request, "Authorization"), "Bearer tok");

  auto first = fake::run(fetch_user(f.ctx, "c", "t"));
  ASSERT_TRUE(first);
  // Of several users the first one counts, and its empty display name is passed on as it is,
  // without falling back to the login.
  EXPECT_EQ(first->id, "1");
  EXPECT_EQ(first->display_name, "");
  // An empty list in a 200 answer has its own error, separate from the failed request that
  // follows.
  EXPECT_EQ(fake::run(fetch_user(f.ctx, "c", "t")).error(), kNoUserReturned);
  EXPECT_EQ(fake::run(fetch_user(f.ctx, "c", "t")).error(), kUserFetchFailed);
  EXPECT_FALSE(fake::run(fetch_user(f.ctx, "c", "t")));
}

TEST(KeychainEntries, StoreClearAndAdsPresence) {
  platform::MemorySecretStore keychain;
  EXPECT_TRUE(clear_tokens(keychain)) << "nothing stored is fine";
  EXPECT_FALSE(has_ads_tokens(keychain));

  ASSERT_TRUE(store_tokens(keychain, {"a", "r"}));
  // Without a refresh token only the access entry is written; no empty refresh entry appears.
  ASSERT_TRUE(store_ads_tokens(keychain, {"ads-a", std::nullopt}));
  EXPECT_EQ(keychain.peek(kAccessTokenAccount), "a");
  EXPECT_EQ(keychain.peek(kRefreshTokenAccount), "r");
  EXPECT_EQ(keychain.peek(kAdsAccessTokenAccount), "ads-a");
  EXPECT_EQ(keychain.peek(kAdsRefreshTokenAccount), std::nullopt);
  EXPECT_TRUE(has_ads_tokens(keychain));
  // Also fills the ad refresh entry, so all four entries exist when the clearing below is tested.
  ASSERT_TRUE(store_ads_tokens(keychain, {"", "ads-r"}));
  EXPECT_FALSE(has_ads_tokens(keychain)) << "an empty ad token is no authorisation";

  // The bot's refresh token cannot be deleted. clear_tokens has to go on with the other entries
  // and still report the error at the end; stopping at the first refusal would leave the
  // streamer's ad tokens behind after a sign-out.
  Refusing refusing(keychain, std::string(kRefreshTokenAccount), false, true);
  auto cleared = clear_tokens(refusing);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Keychain: item is locked");
  EXPECT_EQ(keychain.peek(kAccessTokenAccount), std::nullopt);
  EXPECT_EQ(keychain.peek(kRefreshTokenAccount), "r");
  EXPECT_EQ(keychain.peek(kAdsAccessTokenAccount), std::nullopt) << "later entries are still deleted";
  EXPECT_EQ(keychain.peek(kAdsRefreshTokenAccount), std::nullopt);

  // From here on the store itself fails, and store_tokens has to pass the keychain's own text on
  // unchanged.
  keychain.fail_with("Keychain locked");
  EXPECT_EQ(store_tokens(keychain, {"a", "r"}).error(), "Keychain locked");
  EXPECT_FALSE(has_ads_tokens(keychain));
}

}  // namespace
}  // namespace wavelark::twitch::auth

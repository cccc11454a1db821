// Choosing and checking the ads token against the fake Twitch: the streamer's authorisation first, the
// bot's own token otherwise, with the texts the streamer sees when neither will do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads_rig.hpp"
#include "twitch/eventsub/ads_token.hpp"

namespace wavelark::twitch::eventsub {
namespace {

// Checks which token the ads code picks and what it says when none will do, against a fake Twitch.
// Tests fill the keychain through the rig, and resolve() runs one token choice to its end. The
// streamer's token comes first; the bot's serves when there is none or when its refresh is
// refused. A streamer authorisation of another account or without the scope is an error and does
// not fall back. The last test covers the subscription call's error texts and builds its own rig
// for each row.
struct AdsToken_ : AdsRig, ::testing::Test {
  AdsToken_() {
    twitch.add_account({"555", "otherbot", "OtherBot", {"chat:read", "chat:edit", "channel:read:ads"}});
    // These scopes are near misses: one merely starts with channel:read:ads and the other is only
    // the beginning of it. The check must compare whole scope names, as a substring search would
    // accept this account.
    twitch.add_account({"777", "noscope", "NoScope", {"chat:read", "channel:read:adsx", "channel:read"}});
  }
  Result<AdsToken> resolve(std::string channel) { return fake::run(resolve_ads_token(ctx, "cid", std::move(channel))); }
};

TEST_F(AdsToken_, ChoosesAndChecksTheToken) {
  struct Case {
    std::string name;
    std::optional<std::string> streamer;  // login of the streamer's ad authorisation
    std::optional<std::string> bot;       // login the bot signed in as
    std::string channel;
    std::string expected;  // "streamer" / "bot" (the token used) or the error text
  } cases[] = {
      {"streamer authorised", "twitchdev", "otherbot", "twitchdev", "streamer"},
      {"login differs only in case", "twitchdev", std::nullopt, "TwitchDev", "streamer"},
      {"streamer of another account, even with a bot that would do", "otherbot", "twitchdev", "TwitchDev",
       "Ads authorization is for “otherbot”, but the channel is “TwitchDev”. Authorize while logged in as the "
       "streamer."},
      {"streamer without the scope", "noscope", "noscope", "noscope",
       "Streamer ads login is missing channel:read:ads. Authorize the streamer again in Settings."},
      {"bot is the streamer", std::nullopt, "twitchdev", "TwitchDev", "bot"},
      {"bot is another account", std::nullopt, "otherbot", "TwitchDev",
       "Ad triggers need the streamer’s Twitch login. Chat is connected as “otherbot”. In Settings, use “Authorize "
       "streamer for ads” while logged into Twitch as TwitchDev."},
      {"bot without the scope", std::nullopt, "noscope", "NoScope",
       "Missing channel:read:ads. Reconnect Twitch in Settings so the ads permission is granted."},
      {"nobody signed in", std::nullopt, std::nullopt, "twitchdev", std::string(auth::kNotLoggedIn)},
  };
  for (const auto& c : cases) {
    // The keychain outlives a row, so tokens left by the previous one would change the choice. The
    // last row, with nobody signed in, relies on this.
    ASSERT_TRUE(auth::clear_tokens(*keychain));
    std::string streamer_token, bot_token;
    if (c.streamer) streamer_token = authorize_streamer(*c.streamer).access_token;
    if (c.bot) {
      sign_in_bot(*c.bot);
      bot_token = *keychain->peek(auth::kAccessTokenAccount);
    }
    auto got = resolve(c.channel);
    if (c.expected == "streamer" || c.expected == "bot") {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(got->access_token, c.expected == "streamer" ? streamer_token : bot_token) << c.name;
      EXPECT_EQ(got->broadcaster_user_id, kBroadcaster) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.expected) << c.name;
    }
  }
}

TEST_F(AdsToken_, ExpiredStreamerTokenIsRefreshedOnceForConcurrentCallers) {
  auto old = authorize_streamer("twitchdev");
  twitch.expire_access_token(old.access_token);
  // No bot: only the refreshed streamer token can succeed. Twitch's refresh tokens are single-use, so two
  // callers that refresh on their own leave one of them without a token.
  auto race = [this]() -> boost::asio::awaitable<std::pair<Result<AdsToken>, Result<AdsToken>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // With use_awaitable this call starts only when it is awaited, while use_future starts the
    // other at once, so the two can overlap during the co_await.
    auto a = boost::asio::co_spawn(ex, resolve_ads_token(ctx, "cid", "twitchdev"), boost::asio::use_awaitable);
    auto b = boost::asio::co_spawn(ex, resolve_ads_token(ctx, "cid", "twitchdev"), boost::asio::use_future);
    auto first = co_await std::move(a);
    // get() blocks the thread instead of suspending, so a second call still running here needs
    // another thread to finish on.
    co_return std::pair{std::move(first), b.get()};
  };
  auto both = fakes::run_task(race(), 3);
  ASSERT_TRUE(both.first) << both.first.error();
  ASSERT_TRUE(both.second) << both.second.error();
  EXPECT_EQ(both.first->access_token, both.second->access_token);
  EXPECT_NE(both.first->access_token, old.access_token);
  // The refreshed pair must replace the old one in the keychain, because the old refresh token is
  // spent.
  EXPECT_EQ(*keychain->peek(auth::kAdsAccessTokenAccount), both.first->access_token);
  EXPECT_NE(*keychain->peek(auth::kAdsRefreshTokenAccount), old.refresh_token);
  // One refresh for two callers: the second took over the first one's result.
  EXPECT_EQ(twitch.requests("/oauth2/token").size(), 1u);
}

TEST_F(AdsToken_, UnusableStreamerTokenFallsBackToTheBot) {
  auto old = authorize_streamer("twitchdev");
  twitch.expire_access_token(old.access_token);
  twitch.push_reply("POST", "/oauth2/token",
                    fakes::Reply::json(400, R"({"status":400,"message":"Invalid refresh token"})"));
  // The bot signs in as the streamer. A bot of another account would be turned down for its login
  // and could not serve as the fallback.
  sign_in_bot("twitchdev");
  auto got = resolve("twitchdev");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->access_token, *keychain->peek(auth::kAccessTokenAccount));
  // Twitch refused the streamer's refresh token for good: the dead authorisation is forgotten, not offered again.
  EXPECT_EQ(keychain->peek(auth::kAdsAccessTokenAccount), std::nullopt);
  EXPECT_EQ(keychain->peek(auth::kAdsRefreshTokenAccount), std::nullopt);
}

TEST(SubscriptionErrors, HintOnlyForPermissionFailures) {
  // A 401 whose body lacks "authorization" gets no hint.
  struct Case {
    // The word in the body decides here, not the status: 401 without it gets the plain text, 400
    // with it gets the hint.
    int status;
    std::string body, message;
  } cases[] = {
      {401, R"({"message":"Invalid OAuth token"})",
       R"(Could not subscribe to ad breaks. (401 Unauthorized: {"message":"Invalid OAuth token"}))"},
      {400, R"({"message":"bad authorization header"})",
       R"(Could not subscribe to ad breaks. Needs channel:read:ads from the broadcaster account — reconnect Twitch (or Authorize streamer for ads) in Settings. (400 Bad Request: {"message":"bad authorization header"}))"},
  };
  for (const auto& c : cases) {
    // A fresh rig for each row starts with an empty activity list, so exactly one entry can be
    // expected below.
    AdsRig rig;
    rig.sign_in_bot("twitchdev");
    rig.twitch.push_reply("POST", "/helix/eventsub/subscriptions", fakes::Reply::json(c.status, c.body));
    auto token = *rig.keychain->peek(auth::kAccessTokenAccount);
    auto got = fake::run(subscribe_ad_break(rig.app, rig.ctx, "cid", token, AdsRig::kBroadcaster, "s1"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.message);
    ASSERT_EQ(rig.activity().size(), 1u);
    // The caller and the activity list get the same text, and the entry leads to the settings
    // page.
    EXPECT_EQ(rig.activity()[0], std::make_pair(c.message, std::string("/settings")));
  }
}

}  // namespace
}  // namespace wavelark::twitch::eventsub

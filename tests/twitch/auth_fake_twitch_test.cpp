// The Twitch sign-in and token code over real HTTPS against the in-process fake Twitch (test CA).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app.hpp"
#include "db/schema.hpp"
#include "fake_twitch.hpp"
#include "net/runtime.hpp"
#include "support.hpp"
#include "twitch/auth.hpp"
#include "twitch/device_login.hpp"
#include "twitch/name_check.hpp"

namespace wavelark::twitch {
namespace {

struct Live {
  Live() {
    twitch.start();
    const auto e = twitch.endpoints();
    ctx = AuthContext{.http = net::make_https_client(),
                      .secrets = keychain,
                      .urls = {e.oauth_url, e.helix_url, e.gql_url},
                      .sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> { co_return; }};
  }
  fakes::FakeTwitch twitch;
  std::shared_ptr<platform::MemorySecretStore> keychain = std::make_shared<platform::MemorySecretStore>();
  AuthContext ctx;
};

TEST(AuthAgainstFakeTwitch, ExpiredTokenIsRefreshedOnceForConcurrentCallers) {
  Live live;
  const auto issued = live.twitch.issue_tokens("twitchdev");
  ASSERT_TRUE(auth::store_tokens(*live.keychain, {issued.access_token, issued.refresh_token}));

  auto valid = fake::run(auth::load_access_token(live.ctx, "client-1"));
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(*valid, issued.access_token);

  live.twitch.expire_access_token(issued.access_token);
  boost::asio::io_context io;
  std::vector<Result<std::string>> results;
  for (int i = 0; i < 3; ++i) {
    auto caller = [&]() -> boost::asio::awaitable<void> {
      results.push_back(co_await auth::load_access_token(live.ctx, "client-1"));
    };
    boost::asio::co_spawn(io, caller, boost::asio::detached);
  }
  io.run();
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0]) << results[0].error();
  for (const auto& r : results) EXPECT_EQ(r.value_or("error: " + r.error()), *results[0]);
  EXPECT_NE(*results[0], issued.access_token);
  EXPECT_TRUE(live.twitch.access_token_valid(*results[0]));
  EXPECT_EQ(live.keychain->peek(auth::kAccessTokenAccount), *results[0]);
  EXPECT_NE(live.keychain->peek(auth::kRefreshTokenAccount), issued.refresh_token);

  auto info = fake::run(auth::token_info(live.ctx, *results[0]));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->login, "twitchdev");
}

TEST(AuthAgainstFakeTwitch, DeviceSignInEndToEnd) {
  Live live;
  wavelark::testing::RecordingShell shell;
  net::Runtime runtime{1};
  app::App app{shell, runtime};
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(db::migrate(*conn));
  app.register_state(std::make_shared<app::AppState>(std::move(*conn), nullptr, nullptr));

  auto start = fake::run(auth::request_device_code(live.ctx, "client-1", {"chat:read", "chat:edit"}));
  ASSERT_TRUE(start) << start.error();
  live.twitch.script_device_polls({"authorization_pending", "slow_down", "ok"});
  fake::run(device_login(app, live.ctx, "client-1", start->device_code, start->interval));

  EXPECT_THAT(fake::event_pairs(shell),
              ::testing::ElementsAre(::testing::Pair(
                  "auth-success", R"({"id":"141981764","login":"twitchdev","displayName":"TwitchDev"})")));
  const auto access = live.keychain->peek(auth::kAccessTokenAccount);
  ASSERT_TRUE(access);
  EXPECT_TRUE(live.twitch.access_token_valid(*access));
  auto db = app.state()->db.lock();
  EXPECT_EQ(db::get_setting(*db, "bot_login").value(), "twitchdev");
  EXPECT_EQ(db::get_setting(*db, "channel").value(), "twitchdev");
  EXPECT_EQ(db::get_setting(*db, "bot_user_id").value(), "141981764");
}

TEST(AuthAgainstFakeTwitch, AppNameLookup) {
  Live live;
  auto taken = fake::run(auth::check_app_name_hint(live.ctx, "TwitchDev"));
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->status, "taken");
  EXPECT_EQ(taken->suggested, "twitchdev_bot");
  auto free = fake::run(auth::check_app_name_hint(live.ctx, "Nobody Uses This"));
  ASSERT_TRUE(free) << free.error();
  EXPECT_EQ(free->status, "available");
  const auto lookups = live.twitch.requests("/gql");
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].header("Client-ID"), gql_client_id_setting());
}

}  // namespace
}  // namespace wavelark::twitch

// Set-up's delayed auto-connect against the fake Twitch.
#include <gtest/gtest.h>

#include <algorithm>

#include "bot/bot.hpp"
#include "core/data_dir.hpp"
#include "db/connection.hpp"
#include "fake_twitch.hpp"
#include "main/startup.hpp"
#include "platform/secret_store.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"

namespace wavelark::twitch {
namespace {

using bot::control_disconnect_bot;

// Set-up's delayed auto-connect starts the real bot with the application's Twitch context.
TEST(BotAutoConnect, SetUpConnectsASignedInBotAfterItsDelay) {
  test_support::TempHome home;
  fakes::FakeTwitch twitch;
  twitch.start();
  {
    // This connection closes at the end of the block, so the rows are stored before set-up opens
    // the database. The channel is needed: with set-up complete but no channel, no bot start is
    // tried.
    auto db = core::open_db();
    ASSERT_TRUE(db) << db.error();
    for (auto [key, value] : {std::pair{"setup_complete", "1"}, {"client_id", "client-1"}, {"channel", "pajlada"}})
      ASSERT_TRUE(db::set_setting(*db, key, value));
  }
  test_support::RecordingShell shell;
  net::Runtime runtime{2};
  core::App app{shell, runtime};
  auto keychain = std::make_shared<platform::MemorySecretStore>();
  // The fake issues these tokens itself, and the in-memory store stands in for the keychain, so
  // the bot counts as signed in.
  const auto issued = twitch.issue_tokens("twitchdev");
  ASSERT_TRUE(auth::store_tokens(*keychain, {issued.access_token, issued.refresh_token}));
  TwitchContext context{.endpoints = twitch.endpoints()};
  context.auth = AuthContext{.http = net::make_https_client(), .secrets = keychain, .endpoints = context.endpoints};
  attach_context(app, context);

  auto services = main::default_startup_services();
  // Only the two servers are replaced by empty functions; the bot start stays the default one.
  services.start_overlay_server = [](core::App&, auto) {};
  services.start_control_server = [](core::App&, auto) {};
  ASSERT_TRUE(main::setup(app, services));
  // The attempt runs on the runtime after set-up has returned, hence the wait.
  ASSERT_TRUE(twitch.wait_until([&] {
    const auto lines = twitch.irc_received();
    return std::find(lines.begin(), lines.end(), "JOIN #pajlada") != lines.end();
  }));
  EXPECT_TRUE(app.state()->status.lock()->connected);
  control_disconnect_bot(app);
  // `app` is declared after `runtime` and so is destroyed first; stopping here ends the runtime's
  // work while `app` still exists.
  runtime.stop();
}

}  // namespace
}  // namespace wavelark::twitch

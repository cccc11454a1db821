// The application's Twitch context: one per application, shared by every copy.
#include <gtest/gtest.h>

#include "platform/secret_store.hpp"
#include "twitch/app_context.hpp"
#include "twitch/support.hpp"

namespace wavelark::twitch {
namespace {

TEST(AppContext, MissingUntilAttachedThenSharedByEveryCopy) {
  fake::TestApp t;
  auto none = context(t.app);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Twitch is not configured.");

  TwitchContext ctx;
  ctx.auth.secrets = std::make_shared<platform::MemorySecretStore>();
  ctx.auth.endpoints = ctx.endpoints;
  attach_context(t.app, ctx);

  auto a = context(t.app);
  auto b = context(t.app);
  ASSERT_TRUE(a && b);
  // Refreshes of the single-use refresh token must meet at one gate, whoever asks.
  EXPECT_EQ(a->auth.bot_refresh, b->auth.bot_refresh);
  EXPECT_EQ(a->auth.bot_refresh, t.app.bot_refresh_gate());
  ASSERT_NE(a->auth.bot_refresh, nullptr);
  EXPECT_EQ(a->auth.secrets, b->auth.secrets);
  EXPECT_EQ(a->auth.endpoints.helix_url, "https://api.twitch.tv/helix");
}

}  // namespace
}  // namespace wavelark::twitch

/*
 * Builds a Twitch context, attaches it to the App and hands out copies; context fails until
 * attach_context has run.
 */
#include "twitch/app_context.hpp"

#include <memory>

#include "net/http_client.hpp"

namespace wavelark::twitch {

Result<TwitchContext> make_context(std::shared_ptr<platform::SecretStore> keychain) {
  auto endpoints = Endpoints::from_env();
  if (!endpoints) return fail(endpoints.error());
  TwitchContext ctx;
  ctx.endpoints = std::move(*endpoints);
  ctx.auth.http = net::make_https_client();
  ctx.auth.secrets = std::move(keychain);
  // Copied from ctx after the move above, so both members hold the same endpoints.
  ctx.auth.endpoints = ctx.endpoints;
  return ctx;
}

void attach_context(core::App& app, TwitchContext context) {
  // Set before the context moves into the shared object that later copies come from.
  context.auth.bot_refresh = app.bot_refresh_gate();
  app.attach(std::make_shared<TwitchContext>(std::move(context)));
}

Result<TwitchContext> context(const core::App& app) {
  auto ctx = app.attached<TwitchContext>();
  if (!ctx) return fail("Twitch is not configured.");
  return *ctx;
}

}  // namespace wavelark::twitch

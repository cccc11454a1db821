#pragma once
// The application's one Twitch context: the endpoints, one HTTPS client, the keychain and the App's refresh
// gate, attached to the App at start-up. Every Twitch operation of the running application (sign-in, bot
// start, live check, ad breaks, name check) takes its context from here, so refreshes of the single-use
// refresh token are shared application-wide.
#include "common/result.hpp"
#include "core/app.hpp"
#include "twitch/auth_context.hpp"
#include "twitch/endpoints.hpp"

namespace wavelark::twitch {

struct TwitchContext {
  AuthContext auth;  // its endpoints are these
  Endpoints endpoints;
};

// Builds the context from the environment's endpoints (Endpoints::from_env), a fresh HTTPS client and
// the given keychain; fails with the endpoint's error text. Its refresh gate comes with attach_context.
Result<TwitchContext> make_context(std::shared_ptr<platform::SecretStore> keychain);

// Attaches the context with the App's own refresh gate (whatever gate it held).
void attach_context(core::App& app, TwitchContext context);

// A copy of the attached context (copies share the client, keychain and refresh gate), or
// "Twitch is not configured." when none is attached.
Result<TwitchContext> context(const core::App& app);

}  // namespace wavelark::twitch

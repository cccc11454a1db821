#pragma once
// The process's one Twitch context for the bot account: every task that loads the bot token (bot start,
// the scheduler's live check) uses a copy of it, so they share the HTTPS client, the keychain and above
// all the refresh gate (Twitch's refresh tokens are single-use).
#include "common/result.hpp"
#include "twitch/auth_context.hpp"

namespace wavelark::twitch {

// Built on first use from the environment's endpoints, the real HTTPS client and the keychain. An
// endpoint variable that is not TLS is the error.
Result<AuthContext> app_auth_context();

}  // namespace wavelark::twitch

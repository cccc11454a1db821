#pragma once
// What the Twitch sign-in, token and name-check operations reach the outside world through: the HTTPS
// client, the keychain, Twitch's addresses and the poll timer. The application's context (app_context.hpp)
// is copied into every call (copies share the client, the keychain and the application's one refresh gate).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"
#include "net/refresh_gate.hpp"
#include "platform/secret_store.hpp"
#include "twitch/endpoints.hpp"

namespace wavelark::twitch {

// Every Twitch token refresh goes through the network layer's single-flight gate.
using net::RefreshGate;

// Suspends the calling coroutine for the given time.
using SleepFn = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// The public client identifier the GQL login lookup presents (not the user's Client ID): the value of
// WAVELARK_TWITCH_GQL_CLIENT_ID when set and not empty, else the built-in default.
std::string gql_client_id_setting();

struct AuthContext {
  std::shared_ptr<net::HttpClient> http;
  std::shared_ptr<platform::SecretStore> secrets;
  Endpoints endpoints;  // the OAuth and Helix bases and the GQL endpoint are used here
  std::string gql_client_id = gql_client_id_setting();
  SleepFn sleep;  // empty: a steady timer on the calling coroutine's executor
  // Twitch's refresh tokens are single-use: every caller that finds the bot token invalid at the same time
  // must go through the same gate, so there is one per application (App::bot_refresh_gate, given by
  // attach_context) and no default here. Without one, a refresh fails rather than running unguarded.
  std::shared_ptr<RefreshGate> bot_refresh;
  // The steady clock the gate's hold-offs are timed with; empty: std::chrono::steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> now;
};

}  // namespace wavelark::twitch

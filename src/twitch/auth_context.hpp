#pragma once
// What the Twitch sign-in, token and name-check operations reach the outside world through: the HTTPS
// client, the keychain, the base URLs of Twitch's services and the poll timer. One context is built at
// set-up and copied into every call (copies share the client, the keychain and the refresh gate).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"
#include "platform/secret_store.hpp"
#include "twitch/refresh_gate.hpp"

namespace wavelark::twitch {

// Where the requests go, without a trailing "/": the OAuth base ("https://id.twitch.tv/oauth2", then
// "/device", "/token", "/validate"), the Helix base ("https://api.twitch.tv/helix", then "/users") and the
// whole GQL endpoint URL.
struct AuthUrls {
  std::string oauth;
  std::string helix;
  std::string gql;
};

// Suspends the calling coroutine for the given time.
using SleepFn = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// The public client identifier the GQL login lookup presents (not the user's Client ID): the value of
// WAVELARK_TWITCH_GQL_CLIENT_ID when set and not empty, else the built-in default.
std::string gql_client_id_setting();

struct AuthContext {
  std::shared_ptr<net::HttpClient> http;
  std::shared_ptr<platform::SecretStore> secrets;
  AuthUrls urls;
  std::string gql_client_id = gql_client_id_setting();
  SleepFn sleep;  // empty: a steady timer on the calling coroutine's executor
  // Twitch's refresh tokens are single-use: callers that find the bot token invalid at the same time
  // share one refresh through this gate.
  std::shared_ptr<RefreshGate> bot_refresh = std::make_shared<RefreshGate>();
};

}  // namespace wavelark::twitch

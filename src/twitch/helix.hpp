#pragma once
// Every request to Twitch's Helix API is built here: the address under the Helix base (Endpoints::helix_url),
// the app's Client ID and the user's token as Twitch wants them. Callers send it with their HTTPS client and
// read the answer as the call needs.
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace wavelark::twitch::helix {

// Whom a call speaks for.
struct Caller {
  std::string_view helix_url;
  std::string_view client_id;
  std::string_view token;
};

// GET /users: the token's own user.
net::HttpRequest users(const Caller& caller);
// GET /streams?user_login=: the channel's stream while it is live, nothing while it is not.
net::HttpRequest streams(const Caller& caller, std::string_view login);
// GET /channels/ads?broadcaster_id=: the channel's ad schedule.
net::HttpRequest ads_schedule(const Caller& caller, std::string_view broadcaster_id);
// POST /eventsub/subscriptions with a JSON body.
net::HttpRequest create_subscription(const Caller& caller, std::string json_body);
// DELETE /eventsub/subscriptions?id=
net::HttpRequest delete_subscription(const Caller& caller, std::string_view id);
// GET /eventsub/subscriptions?type=
net::HttpRequest list_subscriptions(const Caller& caller, std::string_view type);

}  // namespace wavelark::twitch::helix

/*
 * Builds the HTTP requests for Twitch's Helix API without sending them. Each public function goes
 * through one shared step that joins the base address to a path and adds the two identity headers,
 * then attaches its own query value or JSON body. No state is kept between calls.
 */
#include "twitch/helix.hpp"

namespace wavelark::twitch::helix {
namespace {

constexpr std::string_view kSubscriptions = "/eventsub/subscriptions";

net::HttpRequest request(const Caller& caller, std::string method, std::string_view path) {
  net::HttpRequest r;
  r.method = std::move(method);
  // The two parts are joined without a separator, so the base must not end in "/". Both are
  // copied, so the request does not depend on the caller's views.
  r.url = std::string(caller.helix_url) + std::string(path);
  r.header("Client-Id", std::string(caller.client_id)).header("Authorization", "Bearer " + std::string(caller.token));
  return r;
}

net::HttpRequest with_query(net::HttpRequest r, std::string name, std::string_view value) {
  r.query.emplace_back(std::move(name), std::string(value));
  return r;
}

}  // namespace

net::HttpRequest users(const Caller& caller) { return request(caller, "GET", "/users"); }

net::HttpRequest streams(const Caller& caller, std::string_view login) {
  return with_query(request(caller, "GET", "/streams"), "user_login", login);
}

net::HttpRequest ads_schedule(const Caller& caller, std::string_view broadcaster_id) {
  return with_query(request(caller, "GET", "/channels/ads"), "broadcaster_id", broadcaster_id);
}

net::HttpRequest create_subscription(const Caller& caller, std::string json_body) {
  auto r = request(caller, "POST", kSubscriptions);
  r.body = std::move(json_body);
  r.content_type = "application/json";
  return r;
}

net::HttpRequest delete_subscription(const Caller& caller, std::string_view id) {
  return with_query(request(caller, "DELETE", kSubscriptions), "id", id);
}

net::HttpRequest list_subscriptions(const Caller& caller, std::string_view type) {
  return with_query(request(caller, "GET", kSubscriptions), "type", type);
}

}  // namespace wavelark::twitch::helix

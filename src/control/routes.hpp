#pragma once
// The control API's route table and the one door every request goes through. The door reads the chat body
// (on the route that takes one), runs the access check and finds the registered state; only then does a
// route's own function run, so a route added to the table cannot skip the check. Plain functions over the
// request's parts: only server.cpp knows about sockets.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "control/access.hpp"
#include "core/app.hpp"
#include "core/control_hub.hpp"

namespace wavelark::control {

// What starts and stops the bot for the connect and disconnect routes: the same starter set-up uses for
// its auto-connect, and the front end's disconnect. A server that serves requests has both set.
struct BotControl {
  std::function<boost::asio::awaitable<Status>(core::App&)> connect;
  std::function<void(core::App&)> disconnect;
};

// What every request handler receives.
struct ApiState {
  core::App& app;
  std::shared_ptr<core::ControlHub> control;
  BotControl bot;
};

// A route's HTTP status and body.
struct ApiResponse {
  int status = 200;
  std::string body;         // compact JSON; plain text when `plain_text`
  bool plain_text = false;  // a refusal of the request body itself, told before the token is looked at
  bool operator==(const ApiResponse&) const = default;
};

// What a route's function gets once the door has let the request in.
struct Call {
  const ApiState& api;
  std::shared_ptr<core::AppState> state;  // the registered state: never null
  std::string id;                         // the path's {id}; empty on a route without one
  ChatBody chat;                          // the read body of the chat route; empty on the others
};

// What a route reads from the request body before the door checks the token.
enum class Body { none, chat };

struct RouteDef {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // "/api/v1/media/{id}/play"
  Body body = Body::none;
  // Exactly one is set: `now` finishes before it returns; `later` waits (for the chat, for the bot).
  ApiResponse (*now)(const Call&) = nullptr;
  boost::asio::awaitable<ApiResponse> (*later)(Call) = nullptr;
};

// Every route the API serves.
std::span<const RouteDef> route_table();

// A route's answer: ready, or still to be awaited.
using Answer = std::variant<ApiResponse, boost::asio::awaitable<ApiResponse>>;

// The door, in this order: the chat body (so a malformed one is refused the same way whoever sends it), the
// access check (503 while the control is off or no token is set, 401 without the right token), the
// registered state (503 while set-up still runs), then the route.
Answer answer(const ApiState& api, const RouteDef& route, const Headers& headers, std::string_view id,
              std::string_view body);

// {"error": message}
std::string error_body(std::string_view message);

}  // namespace wavelark::control

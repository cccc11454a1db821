#pragma once
// The control API's routes as plain functions: each gets a request the server has already routed (its
// headers, its path id or its read body) and returns the status and compact JSON body to answer. Every
// route runs the access check first. Only server.cpp knows about sockets.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "control/access.hpp"
#include "core/app.hpp"
#include "core/control_hub.hpp"

namespace wavelark::control {

// What starts and stops the bot for the connect and disconnect routes: the same starter set-up uses for
// its auto-connect, and the front end's disconnect.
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

struct Reply {
  int status = 200;
  std::string body;  // compact JSON
  bool operator==(const Reply&) const = default;
};

// Read routes.
Reply get_status(const ApiState& api, const Headers& headers);
Reply list_commands(const ApiState& api, const Headers& headers);
Reply list_automations(const ApiState& api, const Headers& headers);
Reply list_giveaways(const ApiState& api, const Headers& headers);
Reply list_media(const ApiState& api, const Headers& headers);

// Action routes.
Reply run_command(const ApiState& api, const Headers& headers, std::string_view id);
Reply run_automation(const ApiState& api, const Headers& headers, std::string_view id);
Reply start_giveaway(const ApiState& api, const Headers& headers, std::string_view id);
Reply stop_giveaway(const ApiState& api, const Headers& headers);
boost::asio::awaitable<Reply> draw_giveaway(const ApiState& api, const Headers& headers);
Reply play_media(const ApiState& api, const Headers& headers, std::string_view id);
Reply send_chat(const ApiState& api, const Headers& headers, const ChatBody& body);
boost::asio::awaitable<Reply> bot_connect(const ApiState& api, const Headers& headers);
Reply bot_disconnect(const ApiState& api, const Headers& headers);

// {"error": message}
std::string error_body(std::string_view message);

}  // namespace wavelark::control

#pragma once
// The control API server: the route table on 127.0.0.1 at the hub's port, started once at set-up and
// serving until the process ends, whether the control is switched on or not.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "control/routes.hpp"
#include "core/app.hpp"
#include "core/control_hub.hpp"

namespace wavelark::net {
class HttpServer;
}

namespace wavelark::control {

// Binds 127.0.0.1 at the hub's port (0: a free one, for tests). Error: "control API bind 127.0.0.1:<port>:
// <system text>".
Result<std::shared_ptr<net::HttpServer>> bind_server(core::App& app, std::shared_ptr<core::ControlHub> hub,
                                                     BotControl bot);

// Binds and serves until the server ends. Error: the bind text, or "control API serve: <text>". Either
// way the hub's failure() then says, for the streamer, that the control API is not running and why.
boost::asio::awaitable<Status> start_server(core::App& app, std::shared_ptr<core::ControlHub> hub, BotControl bot);

// "The control API is not running: …" with what to do, for a port that could not be taken.
std::string bind_failure_reason(std::uint16_t port, const std::string& system_text);

// Runs start_server as a task on the runtime, never awaited; an error goes to stderr as "control API: <text>".
void spawn_server(core::App& app, std::shared_ptr<core::ControlHub> hub, BotControl bot);

}  // namespace wavelark::control

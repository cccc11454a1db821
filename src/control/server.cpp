#include "control/server.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/http_server.hpp"
#include "net/runtime.hpp"

namespace wavelark::control {
namespace {

using net::Route;
using net::ServerRequest;
using net::ServerResponse;
using Api = std::shared_ptr<const ApiState>;

net::ServerResponse to_response(const ApiResponse& r) {
  return r.plain_text ? ServerResponse::text(r.status, r.body) : ServerResponse::json(r.status, r.body);
}

// Most routes finish their work before the first suspension; the handler does it right away and hands back
// an answer that is already there.
boost::asio::awaitable<ServerResponse> ready(ServerResponse r) { co_return r; }

// `api` is held for as long as the route waits: a coroutine keeps its parameters, never what a reference
// parameter points to, past its first suspension.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
boost::asio::awaitable<ServerResponse> later([[maybe_unused]] Api api, boost::asio::awaitable<ApiResponse> pending) {
  ApiResponse r = co_await std::move(pending);
  co_return to_response(r);
}

// Every route of the table, each through the one door.
std::vector<Route> routes(const Api& api) {
  std::vector<Route> out;
  for (const RouteDef& def : route_table()) {
    auto handler = [api, &def](const ServerRequest& req) -> boost::asio::awaitable<ServerResponse> {
      Answer a = answer(*api, def, req.headers, req.param, req.body);
      if (auto* now = std::get_if<ApiResponse>(&a)) return ready(to_response(*now));
      return later(api, std::move(std::get<boost::asio::awaitable<ApiResponse>>(a)));
    };
    out.push_back(Route{std::string(def.method), std::string(def.path), std::move(handler), {}});
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<net::HttpServer>> bind_server(core::App& app, std::shared_ptr<core::ControlHub> hub,
                                                     BotControl bot) {
  const auto port = hub->port();
  auto api = std::make_shared<const ApiState>(ApiState{app, std::move(hub), std::move(bot)});
  net::ServerOptions options;
  options.port = port;
  options.max_body_bytes = kMaxBodyBytes;
  auto server = net::HttpServer::bind(app.runtime().io(), routes(api), options);
  if (!server) return fail(fmt::format("control API bind 127.0.0.1:{}: {}", port, server.error()));
  return server;
}

std::string bind_failure_reason(std::uint16_t port, const std::string& system_text) {
  if (system_text == std::strerror(EADDRINUSE))
    return fmt::format(
        "The control API is not running: another program is already using port {}. Close that program, then "
        "restart Wavelark.",
        port);
  return fmt::format("The control API is not running: port {} could not be opened ({}). Restart Wavelark to try again.",
                     port, system_text);
}

boost::asio::awaitable<Status> start_server(core::App& app, std::shared_ptr<core::ControlHub> hub, BotControl bot) {
  const auto port = hub->port();
  auto server = bind_server(app, hub, std::move(bot));
  if (!server) {
    // Whatever answers at that address now is another program's: the Stream Deck must not be sent there.
    const auto prefix = fmt::format("control API bind 127.0.0.1:{}: ", port);
    const std::string& e = server.error();
    hub->set_failure(bind_failure_reason(port, e.starts_with(prefix) ? e.substr(prefix.size()) : e));
    co_return fail(server.error());
  }
  auto http = *server;
  Status served = co_await http->serve();
  if (!served) {
    hub->set_failure(fmt::format("The control API stopped ({}). Restart Wavelark to start it again.", served.error()));
    co_return fail("control API serve: " + served.error());
  }
  co_return Status{};
}

void spawn_server(core::App& app, std::shared_ptr<core::ControlHub> hub, BotControl bot) {
  auto task = [&app, hub = std::move(hub), bot = std::move(bot)]() -> boost::asio::awaitable<void> {
    Status ended = co_await start_server(app, hub, bot);
    if (!ended) std::fprintf(stderr, "control API: %s\n", ended.error().c_str());
  };
  boost::asio::co_spawn(app.runtime().io(), std::move(task), boost::asio::detached);
}

}  // namespace wavelark::control

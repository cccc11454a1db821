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

net::ServerResponse to_response(const Reply& r) { return ServerResponse::json(r.status, r.body); }

// Every route but connect and draw (which waits for the chat to catch up) finishes its work before the
// first suspension; the handler does it right away and hands back an answer that is already there.
boost::asio::awaitable<ServerResponse> ready(ServerResponse r) { co_return r; }

template <class Fn>
net::HttpHandler plain(Api api, Fn fn) {
  return [api, fn](ServerRequest req) { return ready(to_response(fn(*api, req.headers))); };
}
template <class Fn>
net::HttpHandler with_id(Api api, Fn fn) {
  return [api, fn](ServerRequest req) { return ready(to_response(fn(*api, req.headers, req.param))); };
}

net::HttpHandler chat(Api api) {
  return [api](ServerRequest req) {
    // The body is read before anyone looks at the token, so a malformed one is refused the same way
    // whoever sends it.
    auto body = read_chat_body(req.headers, req.body);
    if (!body) return ready(ServerResponse::text(body.error().status, body.error().message));
    return ready(to_response(send_chat(*api, req.headers, *body)));
  };
}

boost::asio::awaitable<ServerResponse> connect_route(Api api, ServerRequest req) {
  Reply r = co_await bot_connect(*api, req.headers);
  co_return to_response(r);
}

boost::asio::awaitable<ServerResponse> draw_route(Api api, ServerRequest req) {
  Reply r = co_await draw_giveaway(*api, req.headers);
  co_return to_response(r);
}

std::vector<Route> routes(Api api) {
  return {
      Route::get("/api/v1/status", plain(api, get_status)),
      Route::get("/api/v1/commands", plain(api, list_commands)),
      Route::get("/api/v1/automations", plain(api, list_automations)),
      Route::get("/api/v1/giveaways", plain(api, list_giveaways)),
      Route::get("/api/v1/media", plain(api, list_media)),
      Route::post("/api/v1/commands/{id}/run", with_id(api, run_command)),
      Route::post("/api/v1/automations/{id}/run", with_id(api, run_automation)),
      Route::post("/api/v1/giveaways/{id}/start", with_id(api, start_giveaway)),
      Route::post("/api/v1/giveaways/stop", plain(api, stop_giveaway)),
      Route::post("/api/v1/giveaways/draw", [api](ServerRequest req) { return draw_route(api, std::move(req)); }),
      Route::post("/api/v1/media/{id}/play", with_id(api, play_media)),
      Route::post("/api/v1/chat", chat(api)),
      Route::post("/api/v1/bot/connect", [api](ServerRequest req) { return connect_route(api, std::move(req)); }),
      Route::post("/api/v1/bot/disconnect", plain(api, bot_disconnect)),
  };
}

}  // namespace

Result<std::shared_ptr<net::HttpServer>> bind_server(core::App& app, std::shared_ptr<core::ControlHub> hub,
                                                     BotControl bot) {
  const auto port = hub->port();
  auto api = std::make_shared<const ApiState>(ApiState{app, std::move(hub), std::move(bot)});
  net::ServerOptions options;
  options.port = port;
  options.max_body_bytes = kMaxBodyBytes;
  auto server = net::HttpServer::bind(app.runtime().io(), routes(std::move(api)), options);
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

#include "overlay/overlay_server.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "overlay/media_route.hpp"

namespace wavelark::overlay {

extern const char kOverlayPage[];
extern const std::size_t kOverlayPageSize;

namespace asio = boost::asio;

std::string_view overlay_page_html() { return {kOverlayPage, kOverlayPageSize}; }

namespace {

// The forwarding side of one page's connection: waits for the subscription, sends each text as it came.
// `stop` ends it from the receiving side; everything here runs on the connection's executor.
struct Forwarder {
  explicit Forwarder(asio::any_io_executor ex) : wake(ex) { wake.expires_at(asio::steady_timer::time_point::max()); }
  asio::steady_timer wake;
  bool stopped = false;
};

asio::awaitable<void> forward(std::shared_ptr<net::ServerWebSocket> socket, std::shared_ptr<OverlaySubscription> sub,
                              std::shared_ptr<Forwarder> f) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::string text;
    std::uint64_t lagged = 0;
    while (!f->stopped && !sub->try_next(text, lagged)) {
      if (lagged) co_return;
      f->wake.expires_at(asio::steady_timer::time_point::max());
      std::weak_ptr<Forwarder> weak = f;
      // Called on the publisher's thread: only hop to our executor there.
      sub->on_ready([weak, ex] {
        asio::post(ex, [weak] {
          if (auto fw = weak.lock()) fw->wake.cancel();
        });
      });
      boost::system::error_code ignored;
      co_await f->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // A page that fell behind gets nothing more: skipping ahead would show it plays out of order.
    if (f->stopped || lagged) co_return;
    auto sent = co_await socket->send_text(std::move(text));
    if (!sent) co_return;
  }
}

}  // namespace

asio::awaitable<void> handle_socket(std::shared_ptr<net::ServerWebSocket> socket, std::shared_ptr<OverlayHub> hub) {
  auto ex = co_await asio::this_coro::executor;
  auto sub = hub->subscribe();
  auto f = std::make_shared<Forwarder>(ex);
  auto sender = [socket, sub, f]() -> asio::awaitable<void> { co_await forward(socket, sub, f); };
  asio::co_spawn(ex, sender, asio::detached);
  // What the page sends is of no interest; reading only notices when it goes.
  for (;;) {
    auto frame = co_await socket->read();
    if (!frame || !*frame) break;
  }
  f->stopped = true;
  f->wake.cancel();
  socket->close();  // a send stuck on a page that stopped reading ends too
}

std::vector<net::Route> overlay_routes(std::shared_ptr<OverlayHub> hub) {
  return {
      net::Route::get("/",
                      [](net::ServerRequest) -> asio::awaitable<net::ServerResponse> {
                        net::ServerResponse r;
                        r.header("Content-Type", "text/html; charset=utf-8");
                        r.body = std::string(overlay_page_html());
                        co_return r;
                      }),
      net::Route::websocket("/ws",
                            [hub](std::shared_ptr<net::ServerWebSocket> ws, net::ServerRequest)
                                -> asio::awaitable<void> { co_await handle_socket(std::move(ws), hub); }),
      net::Route::get("/media/{id}",
                      [hub](net::ServerRequest req) -> asio::awaitable<net::ServerResponse> {
                        co_return serve_media(req.param, *hub, req.headers);
                      }),
  };
}

std::string bind_failure_reason(std::uint16_t port, const std::string& system_text) {
  if (system_text == std::strerror(EADDRINUSE))
    return fmt::format(
        "The OBS overlay is not running: another program is already using port {}. Close that program, then "
        "restart Wavelark.",
        port);
  return fmt::format("The OBS overlay is not running: port {} could not be opened ({}). Restart Wavelark to try again.",
                     port, system_text);
}

net::ServerOptions server_options(std::uint16_t port) {
  net::ServerOptions options;
  options.port = port;
  // The page is served from this server itself; no other site may read a clip (they are the streamer's).
  options.allowed_origins = {std::string(kAppWindowOrigin)};
  // The page sends nothing the server needs; a larger message can only be meant to fill memory.
  options.max_ws_message_bytes = 64 * 1024;
  return options;
}

asio::awaitable<Status> start_server(std::shared_ptr<OverlayHub> hub, asio::io_context& io) {
  auto server = net::HttpServer::bind(io, overlay_routes(hub), server_options(hub->port()));
  if (!server) {
    // Whatever answers at that address now is another program's: the front end must not send OBS there.
    hub->set_failure(bind_failure_reason(hub->port(), server.error()));
    co_return fail(fmt::format("Overlay server bind failed on 127.0.0.1:{}: {}", hub->port(), server.error()));
  }
  auto served = co_await (*server)->serve();
  if (!served) {
    hub->set_failure(fmt::format("The OBS overlay stopped ({}). Restart Wavelark to start it again.", served.error()));
    co_return fail(fmt::format("Overlay server error: {}", served.error()));
  }
  co_return Status{};
}

void spawn_server(std::shared_ptr<OverlayHub> hub, asio::io_context& io) {
  auto task = [hub, &io]() -> asio::awaitable<void> {
    Status st;
    try {
      st = co_await start_server(hub, io);
    } catch (const std::exception& e) {
      st = fail(fmt::format("Overlay server error: {}", e.what()));
    }
    if (!st) std::fprintf(stderr, "overlay server: %s\n", st.error().c_str());
  };
  asio::co_spawn(io, task, asio::detached);
}

}  // namespace wavelark::overlay

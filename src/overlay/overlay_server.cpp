#include "overlay/overlay_server.hpp"

#include <fmt/format.h>
#include <algorithm>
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

#include <nlohmann/json.hpp>

#include "common/json/json_read.hpp"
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
  // Plays sent and failures heard: a page may report at most one failure per play it was sent.
  std::uint64_t sent = 0;
  std::uint64_t reported = 0;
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
    // Counted before the send: the page may answer a play before this send's completion is run.
    ++f->sent;
    if (!co_await socket->send_text(std::move(text))) co_return;
  }
}

bool clip_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

}  // namespace

std::optional<PagePlayFailure> read_page_report(std::string_view text) {
  if (text.size() > 1024 || text.find('\0') != std::string_view::npos || !json_read::check_nesting(text, 2))
    return std::nullopt;
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto type = j.find("type");
  if (type == j.end() || *type != "play-failed") return std::nullopt;
  PagePlayFailure f;
  if (const auto id = j.find("id"); id != j.end() && id->is_string()) {
    const auto& s = id->get_ref<const std::string&>();
    if (!s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), clip_id_char)) f.clip_id = s;
  }
  const auto media_type = j.find("mediaType");
  const bool picture = media_type != j.end() && (*media_type == "image" || *media_type == "gif");
  const auto code = j.find("code");
  // The codes of the browser's MediaError: 2 network, 3 decode, 4 source not supported.
  const std::int64_t c = code != j.end() && code->is_number_integer() ? code->get<std::int64_t>() : 0;
  if (picture)
    f.kind = PagePlayFailure::Kind::image;
  else if (c == 2)
    f.kind = PagePlayFailure::Kind::network;
  else if (c == 3)
    f.kind = PagePlayFailure::Kind::decode;
  else
    f.kind = PagePlayFailure::Kind::unsupported;
  return f;
}

asio::awaitable<void> handle_socket(std::shared_ptr<net::ServerWebSocket> socket, std::shared_ptr<OverlayHub> hub) {
  auto ex = co_await asio::this_coro::executor;
  auto sub = hub->subscribe();
  // A page that fell behind by a whole queue would otherwise stay connected and hear nothing more; closed,
  // it reconnects by itself and hears the next play.
  std::weak_ptr<net::ServerWebSocket> weak_socket = socket;
  sub->on_overflow([weak_socket] {
    std::fprintf(stderr, "overlay: a page fell more than %zu plays behind; its connection is closed so it reconnects\n",
                 OverlayHub::kCapacity);
    if (auto s = weak_socket.lock()) s->close();
  });
  auto f = std::make_shared<Forwarder>(ex);
  auto sender = [socket, sub, f]() -> asio::awaitable<void> { co_await forward(socket, sub, f); };
  asio::co_spawn(ex, sender, asio::detached);
  // The page only ever tells of plays it could not show; anything else it sends is ignored.
  for (;;) {
    auto frame = co_await socket->read();
    if (!frame || !*frame) break;
    if (auto report = read_page_report(**frame); report && f->reported < f->sent) {
      ++f->reported;
      hub->report_play_failure(*report);
    }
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

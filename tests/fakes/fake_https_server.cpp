// The fake's HTTPS server: OAuth, Helix and GQL requests, and the EventSub WebSocket on /ws.
// Everything runs on the fake's single thread, so the sessions need no locks of their own.
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include "fake_internal.hpp"

namespace wavelark::fakes {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One EventSub connection. Frames go through outbox and a single writer, because a Beast stream
// allows only one write at a time. Once open is false, the session stays closed.
struct WsSession : std::enable_shared_from_this<WsSession> {
  struct Out {
    enum Kind { text, ping, close, drop } kind;
    std::string data;
    int code = 1000;
    std::function<void()> after;  // once written (or once it can no longer be)
  };

  WsSession(TlsStream stream, std::string id) : ws(std::move(stream)), session_id(std::move(id)) {}

  websocket::stream<TlsStream> ws;
  std::string session_id;
  std::deque<Out> outbox;
  bool ready = false;  // handshake done: what a test sends before that waits in the outbox
  bool writing = false;
  bool open = true;
  std::chrono::steady_clock::time_point last_sent = std::chrono::steady_clock::now();

  // Queues a frame for the writer. On a closed session the frame is discarded, but after still
  // runs, so a step that waits on it isn't stuck.
  void enqueue(Out out) {
    if (!open) {
      if (out.after) out.after();
      return;
    }
    outbox.push_back(std::move(out));
    flush();
  }

  // Starts the writer unless one runs, the handshake is pending or nothing waits. The coroutine
  // holds self, so the session lives until the writer is done.
  void flush() {
    if (writing || !ready || outbox.empty()) return;
    writing = true;
    auto self = shared_from_this();
    asio::co_spawn(
        ws.get_executor(), [self]() -> asio::awaitable<void> { co_await self->write_all(); }, asio::detached);
  }

  asio::awaitable<void> write_all() {
    boost::system::error_code ec;
    // Errors land in ec instead of being thrown, so a failed write still reaches the steps below:
    // after is called, the rest of the queue is drained and writing is reset.
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    while (!outbox.empty() && open) {
      Out out = std::move(outbox.front());
      outbox.pop_front();
      last_sent = std::chrono::steady_clock::now();
      switch (out.kind) {
        case Out::text:
          ws.text(true);
          co_await ws.async_write(asio::buffer(out.data), token);
          break;
        case Out::ping:
          co_await ws.async_ping({}, token);
          break;
        case Out::close:
          co_await ws.async_close(websocket::close_reason(static_cast<std::uint16_t>(out.code)), token);
          open = false;
          break;
        case Out::drop:
          // Cuts the TCP connection with no close frame, so the client sees it break off.
          beast::get_lowest_layer(ws).close();
          open = false;
          break;
      }
      if (ec) open = false;
      if (out.after) out.after();
    }
    // What can no longer be written still lets its followers go on.
    if (!open)
      while (!outbox.empty()) {
        Out left = std::move(outbox.front());
        outbox.pop_front();
        if (left.after) left.after();
      }
    // Nothing suspends between the last look at outbox and this line, so no frame can slip in and
    // be left without a writer.
    writing = false;
  }
};

class HttpsServer final : public EventSubControl {
 public:
  // Port 0 lets the system choose a free port, which is then read back for the clients. The accept
  // loop uses this object, so it has to outlive the work running on impl.io.
  explicit HttpsServer(FakeTwitch::Impl& impl) : impl_(impl), acceptor_(impl.io) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    impl_.https_port = acceptor_.local_endpoint().port();
    asio::co_spawn(
        impl_.io, [this]() -> asio::awaitable<void> { co_await accept_loop(); }, asio::detached);
  }

  // This and the three calls below act on the newest open connection; without one they do nothing.
  // They only queue, so a frame can go out after the call returns.
  void send_text(std::string text) override {
    if (auto s = newest()) s->enqueue({WsSession::Out::text, std::move(text)});
  }
  void ping() override {
    if (auto s = newest()) s->enqueue({WsSession::Out::ping, {}});
  }
  void close(int code) override {
    if (auto s = newest()) s->enqueue({WsSession::Out::close, {}, code});
  }
  void drop() override {
    if (auto s = newest()) s->enqueue({WsSession::Out::drop, {}});
  }
  // Closing the acceptor ends accept_loop with an error, and closing the sockets makes pending
  // reads fail, so the session coroutines can finish.
  void stop() override {
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (auto& w : sessions_)
      if (auto s = w.lock()) beast::get_lowest_layer(s->ws).close();
  }

 private:
  // The open connection of `id` other than `except`: the one a reconnect moves away from.
  std::shared_ptr<WsSession> open_session(const std::string& id, const WsSession* except) {
    // In a reconnect two connections share one id, and the new one is already in the list. Without
    // except, the search from the back would find that one first.
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
      if (auto s = it->lock(); s && s->open && s.get() != except && s->session_id == id) return s;
    return nullptr;
  }

  std::shared_ptr<WsSession> newest() {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
      if (auto s = it->lock(); s && s->open) return s;
    return nullptr;
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // The lambda owns the socket and runs as its own coroutine, so a slow connection doesn't
      // hold up accepting. An exception ends this connection alone.
      auto serve = [this, s = std::move(socket)]() mutable -> asio::awaitable<void> {
        try {
          co_await serve_connection(std::move(s));
        } catch (const std::exception&) {
        }
      };
      asio::co_spawn(impl_.io, std::move(serve), asio::detached);
    }
  }

  asio::awaitable<void> serve_connection(tcp::socket socket) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    TlsStream stream(beast::tcp_stream(std::move(socket)), *impl_.tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    co_await stream.async_handshake(asio::ssl::stream_base::server, token);
    if (ec) co_return;
    // Lives across requests, because a read can take in bytes of the next one. The parser serves a
    // single message and is made anew each time.
    beast::flat_buffer buffer;
    for (;;) {
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
      http::request_parser<http::string_body> parser;
      parser.body_limit(1024 * 1024);
      co_await http::async_read(stream, buffer, parser, token);
      if (ec) co_return;
      auto req = parser.release();
      // "/ws?reconnect=abc" gives the path "/ws" and the query "reconnect=abc"; without a "?" the
      // query is empty.
      std::string target(req.target());
      std::string path = target.substr(0, target.find('?'));
      std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);

      if (websocket::is_upgrade(req) && path == "/ws") {
        // Switches off the 30-second limit set above, which would otherwise cut a long-lived
        // WebSocket.
        beast::get_lowest_layer(stream).expires_never();
        co_await run_websocket(std::move(stream), std::move(req), query);
        co_return;
      }

      RecordedRequest rec{std::string(req.method_string()), path, query, {}, req.body()};
      for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      Reply reply = impl_.answer(rec);
      // Only this coroutine waits; other connections are served meanwhile. A reply with drop is
      // delayed as well, then the connection ends without an answer.
      if (reply.delay.count() > 0) {
        beast::get_lowest_layer(stream).expires_never();
        asio::steady_timer timer(impl_.io, reply.delay);
        co_await timer.async_wait(token);
      }
      if (reply.drop) co_return;
      http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
      res.set(http::field::server, "fake-twitch");
      if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
      for (const auto& [k, v] : reply.headers) res.insert(k, v);
      res.body() = reply.body;
      res.keep_alive(req.keep_alive());
      // Sets Content-Length from the body, so it has to come after the body is filled.
      res.prepare_payload();
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
      co_await http::async_write(stream, res, token);
      if (ec || !req.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> run_websocket(TlsStream stream, http::request<http::string_body> req, std::string query) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    // A reconnect keeps its session (Twitch moves the subscriptions over to the new connection).
    std::string id;
    if (auto q = decode_form(query); !q["reconnect"].empty()) id = q["reconnect"];
    // Has to be read before a new id is filled in, as afterwards id is set in both cases.
    const bool moving = !id.empty();
    if (id.empty()) id = impl_.new_session_id();
    auto session = std::make_shared<WsSession>(std::move(stream), id);
    session->ws.read_message_max(64 * 1024);
    // Beast calls this from within a read, so pongs are counted through the read loop below. It
    // captures no session: one that held itself through its own callback would never be freed.
    session->ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(impl_.mu);
      ++impl_.ws_pongs;
    });
    // Registered before the handshake ends, so a test that acts as soon as its client is connected
    // always reaches this connection; its frames wait until the handshake is done.
    sessions_.push_back(session);
    co_await session->ws.async_accept(req, token);
    if (ec) {
      session->open = false;
      co_return;
    }
    {
      std::lock_guard lock(impl_.mu);
      ++impl_.ws_open;
    }
    std::string welcome = impl_.on_eventsub_open(id);
    bool greet;
    std::optional<std::string> waiting;
    {
      std::lock_guard lock(impl_.mu);
      greet = impl_.welcome;
      // Takes the frame out, so it serves one connection at most.
      waiting = std::exchange(impl_.move_waiting_frame, std::nullopt);
    }
    // Like Twitch, a move closes the old connection once the new one is welcomed; a frame meant to be
    // waiting on the old one as the welcome arrives is written there completely first.
    auto old = moving ? open_session(id, session.get()) : nullptr;
    // The welcome goes to the front, ahead of frames a test queued during the handshake, and ready
    // is set only afterwards, so the writer starts with it. In a move the order is: waiting frame
    // on the old connection, welcome on the new one, then close 1000 on the old one. With greet
    // off there is no welcome, and nothing here closes the old connection.
    auto greet_now = [session, welcome, greet, old] {
      if (greet) {
        session->outbox.push_front({WsSession::Out::text, welcome, 1000, [old] {
                                      if (old) old->enqueue({WsSession::Out::close, {}, 1000});
                                    }});
      }
      session->ready = true;
      session->flush();
    };
    // If the old connection closes before the frame is written, its after still runs and the new
    // one is greeted anyway.
    if (old && waiting)
      old->enqueue({WsSession::Out::text, *waiting, 1000, greet_now});
    else
      greet_now();

    // Checks every 25 ms and keeps the session alive until it closes. An idle limit of 30 ms is
    // therefore met at about the second tick, near 50 ms.
    auto keepalive = [this, session]() -> asio::awaitable<void> {
      asio::steady_timer timer(impl_.io);
      while (session->open) {
        timer.expires_after(std::chrono::milliseconds(25));
        boost::system::error_code tec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, tec));
        std::chrono::milliseconds idle;
        bool send;
        {
          std::lock_guard lock(impl_.mu);
          idle = impl_.keepalive_interval.count() > 0 ? impl_.keepalive_interval
                                                      : std::chrono::milliseconds(impl_.keepalive_seconds * 1000);
          send = impl_.keepalives;
        }
        bool pings_only;
        {
          std::lock_guard lock(impl_.mu);
          pings_only = impl_.pings_only;
        }
        // Idle time counts from the start of the last write of any kind, so ordinary frames put
        // off the keepalive, and a write under way holds it back.
        if (send && session->open && session->ready && !session->writing &&
            std::chrono::steady_clock::now() - session->last_sent >= idle) {
          if (pings_only) {
            session->enqueue({WsSession::Out::ping, {}});
          } else {
            nlohmann::ordered_json frame =
                nlohmann::ordered_json::parse(load_testdata("eventsub-session-keepalive.json"));
            session->enqueue({WsSession::Out::text, frame.dump()});
          }
        }
      }
    };
    asio::co_spawn(impl_.io, std::move(keepalive), asio::detached);

    beast::flat_buffer buffer;
    // What the client sends is thrown away, but the reading is needed: Beast handles incoming
    // pings, pongs and close frames as part of a read.
    while (session->open) {
      co_await session->ws.async_read(buffer, token);
      if (ec) break;
      buffer.consume(buffer.size());
    }
    // Ends the keepalive loop at its next check and hides the session from newest and
    // open_session.
    session->open = false;
    {
      std::lock_guard lock(impl_.mu);
      --impl_.ws_open;
    }
    impl_.changed();
  }

  FakeTwitch::Impl& impl_;
  tcp::acceptor acceptor_;
  // Weak, so the list keeps no session alive; the coroutines own them. The order of arrival
  // matters, as newest searches from the back.
  std::vector<std::weak_ptr<WsSession>> sessions_;
};

}  // namespace

// The port is already in impl.https_port when this returns. The server keeps a reference to impl,
// which has to outlive it.
std::unique_ptr<EventSubControl> start_https_server(FakeTwitch::Impl& impl) {
  return std::make_unique<HttpsServer>(impl);
}

}  // namespace wavelark::fakes

#include "net/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "net/origin_policy.hpp"
#include "net/response_writer.hpp"
#include "net/route_table.hpp"
#include "net/server_connection.hpp"
#include "net/server_websocket.hpp"

namespace wavelark::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using detail::AnswerFraming;
using detail::Closable;
using detail::HttpConnection;
using detail::WsConnection;

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using Clock = std::chrono::steady_clock;

// How much of the next request a waiting keep-alive connection reads at once.
constexpr std::size_t kFirstRead = 4096;

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// A failure that would otherwise vanish with its connection: one line on stderr with what was going on.
void log_caught(const char* doing, std::string_view detail = {}) {
  std::string what = "unknown error";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "http server: %s%s%.*s: %s\n", doing, detail.empty() ? "" : " ", static_cast<int>(detail.size()),
               detail.data(), what.c_str());
}

// One listening socket of the server with its own accept loop. Every listener is bound to the same port
// (SO_REUSEPORT: the kernel spreads new connections over them), so connections are accepted and set up on
// as many threads at once as there are listeners, and nothing in that path is shared between listeners.
struct Listener {
  explicit Listener(asio::io_context& io) : strand(asio::make_strand(io)), acceptor(strand) {}
  Strand strand;
  tcp::acceptor acceptor;
  // The connections this listener accepted, for stop(), the sweeper and eviction. Added to by the accept
  // loop alone; a finished connection's entry expires and is dropped when the list has doubled since it
  // was last pruned, so the list stays within about twice the open connections at a constant cost per
  // connection. The lock is this listener's: other listeners never take it; the sweeper, stop() and
  // eviction (only with every slot taken) do, now and then.
  std::mutex mu;
  std::vector<std::weak_ptr<Closable>> conns;
  std::size_t pruned_size = 0;

  void add(std::shared_ptr<Closable> c) {
    std::lock_guard lock(mu);
    if (conns.size() >= 2 * pruned_size + 64) prune_locked();
    conns.push_back(std::move(c));
  }
  void prune_locked() {
    std::erase_if(conns, [](const std::weak_ptr<Closable>& w) { return w.expired(); });
    pruned_size = conns.size();
  }
  template <class F>
  void each(F&& f) {
    std::vector<std::shared_ptr<Closable>> open;
    {
      std::lock_guard lock(mu);
      prune_locked();
      open.reserve(conns.size());
      for (auto& w : conns)
        if (auto c = w.lock()) open.push_back(std::move(c));
    }
    for (auto& c : open) f(c);
  }
};

class ServerImpl final : public HttpServer, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(asio::io_context& io, RouteTable routes, ServerOptions options)
      : io_(io), strand_(asio::make_strand(io)), routes_(std::move(routes)), options_(options) {}

  Status open() {
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    if (options_.port != 0) {
      // Listeners sharing a port would also share it with another program's listener that asked for the
      // same: first make sure nobody holds the port at all, so a taken port is still reported as taken.
      tcp::acceptor probe(io_);
      probe.open(ep.protocol(), ec);
      if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) probe.bind(ep, ec);
      if (ec) return fail(ec.message());
      probe.close(ec);
    }
    std::size_t n = options_.listeners;
    if (n == 0) n = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
    for (std::size_t i = 0; i < n; ++i) {
      auto l = std::make_unique<Listener>(io_);
      l->acceptor.open(ep.protocol(), ec);
      if (!ec) l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) l->acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
      if (!ec) l->acceptor.bind(ep, ec);
      if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) return fail(ec.message());
      if (i == 0) {
        port_ = l->acceptor.local_endpoint(ec).port();
        ep.port(port_);  // the others join the port the first one got
      }
      listeners_.push_back(std::move(l));
    }
    return {};
  }

  std::uint16_t port() const override { return port_; }

  std::size_t connection_count() const override { return live_http_.load() + live_ws_.load(); }

  std::size_t waiting_count() override {
    std::size_t n = 0;
    for (auto& l : listeners_) l->each([&](const std::shared_ptr<Closable>& c) { n += c->waiting_since() != 0; });
    return n;
  }

  asio::awaitable<Status> serve() override {
    auto self = shared_from_this();
    auto sweeper = [self]() -> asio::awaitable<void> { co_await self->sweep(); };
    asio::co_spawn(strand_, sweeper, asio::detached);
    loops_left_ = listeners_.size();
    for (auto& l : listeners_) {
      Listener* listener = l.get();
      auto loop = [self, listener]() -> asio::awaitable<void> {
        Status st = co_await self->accept_loop(*listener);
        self->loop_ended(std::move(st));
      };
      asio::co_spawn(listener->strand, loop, asio::detached);
    }
    auto wait = [self]() -> asio::awaitable<Status> {
      while (self->loops_left_ > 0) {
        boost::system::error_code ec;
        co_await self->all_ended_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      co_return self->serve_result_;
    };
    co_return co_await asio::co_spawn(strand_, wait, asio::use_awaitable);
  }

  void stop() override {
    auto self = shared_from_this();
    stopped_ = true;
    asio::post(strand_, [self] { self->sweeper_.cancel(); });
    for (auto& l : listeners_) {
      Listener* listener = l.get();
      // On the listener's strand: a connection it accepted before this runs is already in its list, and
      // none is accepted after it, so every open connection is reached.
      asio::post(listener->strand, [self, listener] {
        boost::system::error_code ignored;
        listener->acceptor.close(ignored);
        listener->each([](const std::shared_ptr<Closable>& c) { c->close_now(); });
      });
    }
  }

 private:
  // Counts a connection in its pool (plain HTTP, then perhaps WebSocket) for as long as it lives.
  struct Slot {
    ServerImpl& server;
    bool websocket = false;
    bool released = false;
    explicit Slot(ServerImpl& s) : server(s) { ++server.live_http_; }
    ~Slot() { release(); }
    // Frees the slot. A session calls it before it closes its socket: a client that reconnects as soon as
    // it sees the close must find the slot free, not still held by a coroutine frame about to be destroyed.
    void release() {
      if (released) return;
      released = true;
      --(websocket ? server.live_ws_ : server.live_http_);
    }
    // Moves the connection to the WebSocket pool; false (and nothing moved) when that pool is full.
    bool become_websocket() {
      auto n = server.live_ws_.load();
      do {
        if (n >= server.options_.max_websockets) return false;
      } while (!server.live_ws_.compare_exchange_weak(n, n + 1));
      --server.live_http_;
      websocket = true;
      return true;
    }
  };

  // On the server's strand: the last accept loop to end lets serve() return, with the first failure.
  void loop_ended(Status st) {
    auto self = shared_from_this();
    asio::post(strand_, [self, st = std::move(st)] {
      if (!st && self->serve_result_) {
        self->serve_result_ = st;
        self->stop();  // accepting failed for good on one listener: the server stops as a whole
      }
      if (--self->loops_left_ == 0) self->all_ended_.cancel();
    });
  }

  // Ends the connections that missed their time limit; one timer for the whole server.
  asio::awaitable<void> sweep() {
    const auto shortest = std::min(options_.idle_timeout, options_.header_timeout);
    const auto period = std::max<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10));
    while (!stopped_) {
      sweeper_.expires_after(period);
      boost::system::error_code ec;
      co_await sweeper_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (stopped_) break;
      const auto now = Clock::now();
      for (auto& l : listeners_)
        l->each([now](const std::shared_ptr<Closable>& c) {
          if (c->overdue(now)) c->close_now();
        });
    }
  }

  // Out of descriptors or memory, or a network error of the connection being accepted: Linux's accept()
  // hands a new connection's pending errors to the listener (ENETDOWN, EPROTO, EHOSTUNREACH and the like),
  // and they say nothing about the listening socket, which goes on.
  static bool transient_accept_error(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
      case ECONNABORTED:
      case ECONNRESET:
      case EINTR:
      case ENETDOWN:
      case EPROTO:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
      case EPERM:
      case ETIMEDOUT:
        return true;
      default:
        return false;
    }
  }

  // With every plain HTTP slot taken, the connection that has waited longest for a request's headers (an
  // idle keep-alive one, or one sending its headers slowly) makes room. False when every one is busy.
  // Only here, with the server full, are all listeners' connections looked through.
  bool evict_longest_waiting() {
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::shared_ptr<Closable> victim;
      std::int64_t since = 0;
      for (auto& l : listeners_)
        l->each([&](const std::shared_ptr<Closable>& c) {
          auto s = c->waiting_since();
          if (s != 0 && (since == 0 || s < since)) {
            since = s;
            victim = c;
          }
        });
      if (!victim) return false;
      if (victim->evict_if_waiting(since)) return true;
    }
    return false;
  }

  asio::awaitable<Status> accept_loop(Listener& listener) {
    for (;;) {
      boost::system::error_code ec;
      // No strand of its own: a plain connection is one chain of operations, and what reaches it from other
      // threads (stop, the sweeper, eviction) goes through its thread-safe close_now().
      tcp::socket socket(io_);
      co_await listener.acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (stopped_) co_return Status{};
      if (ec) {
        if (!transient_accept_error(ec)) co_return fail(ec.message());
        // Out of descriptors, or the new connection failed before accept: wait a moment and go on.
        asio::steady_timer pause(listener.strand, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (live_http_.load() >= options_.max_connections && !evict_longest_waiting()) {
        // Every slot is busy serving: refused at once so those already connected keep being served.
        boost::system::error_code ignored;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        continue;
      }
      auto slot = std::make_shared<Slot>(*this);
      auto self = shared_from_this();
      boost::system::error_code opt;
      socket.non_blocking(true, opt);  // reads and writes first try at once, sendfile included
      auto conn = std::make_shared<HttpConnection>(std::move(socket), options_.idle_timeout);
      const auto now = Clock::now();
      conn->start_waiting(now);
      conn->due_by(now + options_.header_timeout);
      listener.add(conn);
      auto session = [self, slot, conn]() -> asio::awaitable<void> {
        try {
          co_await self->run_session(conn, slot);
        } catch (...) {
          log_caught("serving a connection");  // one connection's failure never reaches the server
        }
        slot->release();
        conn->finish();
      };
      asio::co_spawn(io_, session, asio::detached);
    }
  }

  // After refusing a request whose rest is still arriving: stop sending, then read and drop what the
  // client still sends (bounded), so closing does not reset the connection before it read the refusal.
  static asio::awaitable<void> drain(HttpConnection& conn) {
    boost::system::error_code ec;
    conn.socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16 * 1024> sink{};
    std::size_t dropped = 0;
    conn.begin_op();
    while (!ec && dropped < 256 * 1024) {
      dropped +=
          co_await conn.socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }
    conn.end_op();
  }

  ServerResponse preflight() {
    ServerResponse r = ServerResponse::empty(200);
    r.header("Access-Control-Allow-Methods", "*").header("Access-Control-Allow-Headers", "*");
    return r;
  }

  // Until a request's headers are in: a connection that sent nothing yet of its next request may idle
  // for `idle_timeout`; from its first byte (on a new connection, from accept) the headers have
  // `header_timeout` in all, however the bytes trickle in. False when the connection is to end quietly.
  asio::awaitable<bool> await_next_request(HttpConnection& conn, beast::flat_buffer& buffer, bool first) {
    if (first) co_return true;  // the limit was set at accept
    auto now = Clock::now();
    conn.start_waiting(now);
    if (buffer.size() == 0) {
      conn.due_by(now + options_.idle_timeout);
      boost::system::error_code ec;
      auto n = co_await conn.socket.async_read_some(buffer.prepare(kFirstRead),
                                                    asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
      buffer.commit(n);
      now = Clock::now();
    }
    conn.due_by(now + options_.header_timeout);
    co_return true;
  }

  // Reads a request's headers. What is buffered or already waiting in the socket is parsed at once; only
  // when the socket has nothing more does the read go through the scheduler (one trip fewer per request).
  static asio::awaitable<boost::system::error_code> read_header(HttpConnection& conn, beast::flat_buffer& buffer,
                                                                http::request_parser<http::string_body>& parser,
                                                                std::size_t limit) {
    boost::system::error_code ec;
    for (;;) {
      if (buffer.size() > 0) {
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec != http::error::need_more) co_return ec;
        ec = {};
        if (buffer.size() >= limit) break;  // the parser's own limit answers, in the read below
      }
      const std::size_t n = conn.socket.read_some(buffer.prepare(kFirstRead), ec);
      if (ec == asio::error::would_block) break;
      if (ec == asio::error::eof) co_return http::error::end_of_stream;
      if (ec) co_return ec;
      buffer.commit(n);
    }
    ec = {};
    co_await http::async_read_header(conn.socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<void> run_session(std::shared_ptr<HttpConnection> conn, std::shared_ptr<Slot> slot) {
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      if (!co_await await_next_request(*conn, buffer, first)) break;
      if (!first) conn->no_delay();  // kept alive: from now on an answer must not wait for an ACK
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options_.max_header_bytes, UINT32_MAX)));
      parser.body_limit(options_.max_body_bytes);
      boost::system::error_code ec;
      ec = co_await read_header(*conn, buffer, parser, options_.max_header_bytes);
      conn->end_op();
      if (!conn->stop_waiting()) break;  // evicted to make room while its headers were on the way
      if (!ec && parser.get()[http::field::expect] == "100-continue" && !parser.is_done()) {
        if (!co_await detail::write_raw(*conn, "HTTP/1.1 100 Continue\r\n\r\n")) break;
      }
      if (!ec && !parser.is_done()) {
        conn->begin_op();
        co_await http::async_read(conn->socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        conn->end_op();
      }
      if (ec) {
        if (conn->closing()) break;
        int status = 0;
        if (ec == http::error::header_limit)
          status = 431;
        else if (ec == http::error::body_limit)
          status = 413;
        else if (&ec.category() == &http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message)
          status = 400;
        if (status) {
          ServerResponse r = ServerResponse::empty(status);
          if (co_await detail::write_response(*conn, r, AnswerFraming{.keep_alive = false, .allow_origin = cors({})}))
            co_await drain(*conn);
        }
        break;
      }
      auto& msg = parser.get();
      AnswerFraming framing;
      framing.keep_alive = msg.keep_alive();
      framing.http10 = msg.version() < 11;
      framing.head_only = msg.method() == http::verb::head;
      auto origin_field = msg.find(http::field::origin);
      std::optional<std::string_view> origin;
      if (origin_field != msg.end()) origin = sv(origin_field->value());
      framing.allow_origin = cors(origin);

      ServerRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);

      ServerResponse response;
      RouteTable::Match match;
      if (!host_is_local(sv(msg[http::field::host]), port_)) {
        // A page whose own name was pointed at 127.0.0.1 (DNS rebinding) is not served, whatever it asks.
        response = ServerResponse::text(421, "This server answers only as 127.0.0.1 or localhost.");
        framing.keep_alive = false;
      } else if (msg.method() == http::verb::options) {
        response = preflight();
      } else {
        match = routes_.resolve(req.method, req.path);
        if (match.route) {
          req.param = std::move(match.param);
        } else if (match.status == 400 && (req.path.empty() || req.path[0] != '/')) {
          response = ServerResponse::text(400, "invalid request target");
          framing.keep_alive = false;
        } else if (match.status == 400) {
          response = ServerResponse::text(400, "invalid path parameter");
        } else {
          response = ServerResponse::empty(match.status);
          if (!match.allow.empty()) response.header("Allow", match.allow);
        }
      }
      req.body = std::move(msg.body());

      const Route* route = match.route;
      if (route && route->ws) {
        if (framing.head_only || !websocket::is_upgrade(msg)) {
          response = ServerResponse::text(400, "expected a WebSocket upgrade");
        } else if (!websocket_origin_allowed(origin, port_)) {
          // A web page of another origin would learn everything this socket carries.
          response = ServerResponse::text(403, "Only this server's own pages and programs may connect here.");
          framing.keep_alive = false;
        } else if (!slot->become_websocket()) {
          response = ServerResponse::text(503, "Too many WebSocket connections are open; try again later.");
          framing.keep_alive = false;
        } else {
          co_await run_websocket(conn, slot, std::move(msg), *route, std::move(req));
          co_return;
        }
      } else if (route) {
        try {
          auto handler = route->http;
          response = co_await handler(std::move(req));
        } catch (...) {
          log_caught("answering", route->method + " " + route->path);
          response = ServerResponse::empty(500);
        }
      }
      if (!co_await detail::write_response(*conn, response, framing)) break;
      if (!framing.keep_alive) break;
    }
  }

  std::string_view cors(std::optional<std::string_view> origin) const {
    return cors_allow_origin(options_.allowed_origins, origin);
  }

  asio::awaitable<void> run_websocket(std::shared_ptr<HttpConnection> conn, std::shared_ptr<Slot> slot,
                                      http::request<http::string_body> upgrade, const Route& route, ServerRequest req) {
    conn->end_op();  // the WebSocket layer keeps its own time from here
    // A WebSocket reads and writes at the same time, so from here its socket lives on a strand of its own.
    auto moved = conn->move_to(asio::make_strand(io_));
    if (!moved) co_return;  // closed (stop, eviction) before the upgrade
    auto ws = std::make_shared<WsConnection>(std::move(*moved));
    conn->became_websocket(ws);
    auto body = [this, ws, slot, upgrade, &route, req]() -> asio::awaitable<void> {
      co_await run_upgraded(ws, slot, upgrade, route, req);
    };
    co_await asio::co_spawn(ws->executor(), body, asio::use_awaitable);
  }

  asio::awaitable<void> run_upgraded(std::shared_ptr<WsConnection> ws, std::shared_ptr<Slot> slot,
                                     http::request<http::string_body> upgrade, const Route& route, ServerRequest req) {
    // A silent peer is pinged; one that stays silent through the next interval too (no pong) is gone.
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::server);
    t.idle_timeout = 2 * options_.ws_ping_interval;
    t.keep_alive_pings = true;
    ws->ws().set_option(t);
    // Beyond this a message is refused with close code 1009 before its bytes are read.
    ws->ws().read_message_max(options_.max_ws_message_bytes);
    boost::system::error_code ec;
    co_await ws->ws().async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      slot->release();
      ws->close();
      co_return;
    }
    try {
      auto handler = route.ws;
      co_await handler(ws, std::move(req));
    } catch (...) {
      log_caught("serving the WebSocket", route.path);
    }
    slot->release();
    ws->close();
  }

  asio::io_context& io_;
  Strand strand_;  // the sweeper and the end of serve()
  asio::steady_timer sweeper_{strand_};
  asio::steady_timer all_ended_{strand_, asio::steady_timer::time_point::max()};
  std::size_t loops_left_ = 0;
  Status serve_result_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  RouteTable routes_;
  ServerOptions options_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> live_http_{0};
  std::atomic<std::size_t> live_ws_{0};
};

}  // namespace

Result<std::shared_ptr<HttpServer>> HttpServer::bind(asio::io_context& io, std::vector<Route> routes,
                                                     ServerOptions options) {
  auto server = std::make_shared<ServerImpl>(io, RouteTable(std::move(routes)), options);
  if (auto st = server->open(); !st) return fail(st.error());
  return std::shared_ptr<HttpServer>(server);
}

}  // namespace wavelark::net

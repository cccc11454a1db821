#include "net/http_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "common/text.hpp"

namespace wavelark::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// ---- request and response helpers ---------------------------------------------------------------------

std::optional<std::string_view> ServerRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return std::string_view(v);
  return std::nullopt;
}

Result<OpenFile> OpenFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  OpenFile f;
  f.fd_ = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
  return f;
}

Result<std::uint64_t> OpenFile::size() const {
  struct stat st {};
  if (!fd_ || ::fstat(*fd_, &st) != 0) return fail(std::strerror(fd_ ? errno : EBADF));
  return static_cast<std::uint64_t>(st.st_size);
}

ServerResponse ServerResponse::text(int status, std::string body) {
  ServerResponse r{.status = status, .headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = std::move(body)};
  return r;
}

ServerResponse ServerResponse::json(int status, std::string body) {
  ServerResponse r{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
  return r;
}

ServerResponse ServerResponse::empty(int status) { return ServerResponse{.status = status}; }

std::optional<std::string> percent_decode_segment(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (text::sanitize_utf8(out) != out) return std::nullopt;
  return out;
}

namespace {

using Strand = asio::strand<asio::any_io_executor>;
constexpr std::size_t kFileChunk = 256 * 1024;

// ---- routing --------------------------------------------------------------------------------------------

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  path.remove_prefix(1);  // the leading "/"
  for (;;) {
    auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

struct CompiledRoute {
  Route route;
  std::vector<std::string> segments;
  int param_index = -1;
};

CompiledRoute compile(Route r) {
  if (r.path.empty() || r.path[0] != '/') throw std::invalid_argument("route path must begin with /: " + r.path);
  if (static_cast<bool>(r.http) == static_cast<bool>(r.ws))
    throw std::invalid_argument("route needs exactly one handler: " + r.path);
  CompiledRoute c;
  for (auto seg : split_path(r.path)) {
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      if (c.param_index >= 0) throw std::invalid_argument("route has more than one parameter: " + r.path);
      c.param_index = static_cast<int>(c.segments.size());
    }
    c.segments.emplace_back(seg);
  }
  c.route = std::move(r);
  return c;
}

// Whether `parts` fits the route; the raw parameter segment goes to `param`.
bool path_matches(const CompiledRoute& c, const std::vector<std::string_view>& parts, std::string_view& param) {
  if (parts.size() != c.segments.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (static_cast<int>(i) == c.param_index) {
      if (parts[i].empty()) return false;
      param = parts[i];
    } else if (parts[i] != c.segments[i]) {
      return false;
    }
  }
  return true;
}

// ---- writing answers ------------------------------------------------------------------------------------

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::string head_text(const ServerResponse& r, std::uint64_t content_length, bool keep_alive, bool http10) {
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  auto reason = http::obsolete_reason(static_cast<http::status>(r.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [k, v] : r.headers) {
    // Header injection is not a handler's business to get right: a line break in a value is dropped.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  out += "Access-Control-Allow-Origin: *\r\n";
  if (!has_no_body(r.status)) {
    out += "Content-Length: ";
    out += std::to_string(content_length);
    out += "\r\n";
  }
  if (!keep_alive)
    out += "Connection: close\r\n";
  else if (http10)
    out += "Connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

// ---- the server -----------------------------------------------------------------------------------------

class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close_now() = 0;
};

class ServerImpl;

class WsConnection final : public ServerWebSocket, public Closable, public std::enable_shared_from_this<WsConnection> {
 public:
  WsConnection(beast::tcp_stream stream) : ws_(std::move(stream)), strand_(ws_.get_executor()), gate_(strand_) {
    gate_.expires_at(asio::steady_timer::time_point::max());
  }

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  asio::awaitable<Result<std::optional<std::string>>> read() override {
    auto self = shared_from_this();
    auto op = [self]() -> asio::awaitable<Result<std::optional<std::string>>> { co_return co_await self->do_read(); };
    co_return co_await asio::co_spawn(strand_, op, asio::use_awaitable);
  }

  asio::awaitable<Status> send_text(std::string text) override {
    auto self = shared_from_this();
    auto op = [self, data = std::move(text)]() -> asio::awaitable<Status> { co_return co_await self->do_write(data); };
    co_return co_await asio::co_spawn(strand_, op, asio::use_awaitable);
  }

  void close() override {
    auto self = shared_from_this();
    asio::post(strand_, [self] { self->close_on_strand(); });
  }

  void close_now() override { close(); }

 private:
  void close_on_strand() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    gate_.cancel();
  }

  asio::awaitable<Result<std::optional<std::string>>> do_read() {
    if (closed_) co_return std::nullopt;
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted ||
          ec == asio::error::connection_reset || closed_)
        co_return std::nullopt;
      co_return fail(ec.message());
    }
    co_return beast::buffers_to_string(buffer.data());
  }

  asio::awaitable<Status> do_write(const std::string& data) {
    while (writing_ && !closed_) {
      boost::system::error_code ignored;
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (closed_) co_return fail("connection closed");
    writing_ = true;
    boost::system::error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    writing_ = false;
    gate_.cancel();
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }

  websocket::stream<beast::tcp_stream> ws_;
  Strand strand_;
  asio::steady_timer gate_;
  bool closed_ = false;
  bool writing_ = false;
};

class ServerImpl final : public HttpServer, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(asio::io_context& io, std::vector<CompiledRoute> routes, ServerOptions options)
      : io_(io), strand_(asio::make_strand(io)), acceptor_(strand_), routes_(std::move(routes)), options_(options) {}

  Status open() {
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ec.message());
    port_ = acceptor_.local_endpoint(ec).port();
    return {};
  }

  std::uint16_t port() const override { return port_; }

  std::size_t connection_count() const override { return live_.load(); }

  asio::awaitable<Status> serve() override {
    auto self = shared_from_this();
    auto loop = [self]() -> asio::awaitable<Status> { co_return co_await self->accept_loop(); };
    co_return co_await asio::co_spawn(strand_, loop, asio::use_awaitable);
  }

  void stop() override {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
      self->stopped_ = true;
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
    });
    std::vector<std::shared_ptr<Closable>> open;
    {
      std::lock_guard lock(mu_);
      for (auto& [k, w] : conns_)
        if (auto c = w.lock()) open.push_back(std::move(c));
    }
    for (auto& c : open) c->close_now();
  }

 private:
  // Counts a connection for as long as it lives and lets stop() reach it.
  struct Slot {
    ServerImpl& server;
    void* key = nullptr;
    Slot(ServerImpl& s) : server(s) { ++server.live_; }
    ~Slot() {
      if (key) {
        std::lock_guard lock(server.mu_);
        server.conns_.erase(key);
      }
      --server.live_;
    }
    void track(const std::shared_ptr<Closable>& c) {
      std::lock_guard lock(server.mu_);
      if (key) server.conns_.erase(key);
      key = c.get();
      server.conns_[key] = c;
    }
  };

  class HttpConnection final : public Closable, public std::enable_shared_from_this<HttpConnection> {
   public:
    explicit HttpConnection(tcp::socket socket) : stream(std::move(socket)) {}
    void close_now() override {
      auto self = shared_from_this();
      asio::post(stream.get_executor(), [self] {
        self->closed = true;
        self->stream.close();
      });
    }
    beast::tcp_stream stream;
    bool closed = false;
  };

  static bool transient_accept_error(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == asio::error::connection_aborted || ec.value() == ENFILE || ec == asio::error::connection_reset;
  }

  asio::awaitable<Status> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(asio::make_strand(io_));
      co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (stopped_) co_return Status{};
      if (ec) {
        if (!transient_accept_error(ec)) co_return fail(ec.message());
        // Out of descriptors or a peer that gave up before accept: wait a moment and go on.
        asio::steady_timer pause(strand_, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (live_.load() >= options_.max_connections) {
        // Over the cap: refused at once so those already connected keep being served.
        boost::system::error_code ignored;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        continue;
      }
      auto slot = std::make_shared<Slot>(*this);
      auto self = shared_from_this();
      auto exec = socket.get_executor();
      auto conn = std::make_shared<HttpConnection>(std::move(socket));
      slot->track(conn);
      auto session = [self, slot, conn]() -> asio::awaitable<void> {
        try {
          co_await self->run_session(conn, slot);
        } catch (...) {
          // One connection's failure never reaches the server.
        }
      };
      asio::co_spawn(exec, session, asio::detached);
    }
  }

  asio::awaitable<bool> write_all(beast::tcp_stream& stream, std::vector<asio::const_buffer> bufs) {
    boost::system::error_code ec;
    stream.expires_after(options_.idle_timeout);
    co_await asio::async_write(stream, bufs, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // Writes one answer; false when the connection must end.
  asio::awaitable<bool> write_response(beast::tcp_stream& stream, const ServerResponse& r, bool head_only,
                                       bool keep_alive, bool http10) {
    const bool no_body = has_no_body(r.status);
    if (!r.file) {
      std::string head = head_text(r, r.body.size(), keep_alive, http10);
      std::vector<asio::const_buffer> bufs{asio::buffer(head)};
      if (!head_only && !no_body && !r.body.empty()) bufs.push_back(asio::buffer(r.body));
      co_return co_await write_all(stream, std::move(bufs));
    }
    const FileBody& f = *r.file;
    std::string head = head_text(r, f.length, keep_alive, http10);
    if (head_only || no_body || f.length == 0) {
      std::vector<asio::const_buffer> only_head{asio::buffer(head)};
      co_return co_await write_all(stream, std::move(only_head));
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(f.length, kFileChunk));
    std::unique_ptr<char[]> buf(new char[chunk]);
    std::uint64_t sent = 0;
    bool first = true;
    while (sent < f.length) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(f.length - sent, chunk));
      std::size_t got = 0;
      while (got < want) {
        ssize_t n = ::pread(f.file.fd(), buf.get() + got, want - got, static_cast<off_t>(f.offset + sent + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) co_return false;  // the length is already announced: the only honest answer is to hang up
        got += static_cast<std::size_t>(n);
      }
      std::vector<asio::const_buffer> bufs;
      if (first) bufs.push_back(asio::buffer(head));
      bufs.push_back(asio::buffer(buf.get(), got));
      first = false;
      if (!co_await write_all(stream, std::move(bufs))) co_return false;
      sent += got;
    }
    co_return true;
  }

  ServerResponse preflight() {
    ServerResponse r = ServerResponse::empty(200);
    r.header("Access-Control-Allow-Methods", "*").header("Access-Control-Allow-Headers", "*");
    return r;
  }

  asio::awaitable<void> run_session(std::shared_ptr<HttpConnection> conn, std::shared_ptr<Slot> slot) {
    auto& stream = conn->stream;
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options_.max_header_bytes, UINT32_MAX)));
      parser.body_limit(options_.max_body_bytes);
      boost::system::error_code ec;
      stream.expires_after(options_.idle_timeout);
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec && parser.get()[http::field::expect] == "100-continue" && !parser.is_done()) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        std::vector<asio::const_buffer> cont{asio::buffer(kContinue)};
        if (!co_await write_all(stream, std::move(cont))) break;
      }
      if (!ec && !parser.is_done()) {
        stream.expires_after(options_.idle_timeout);
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec) {
        if (conn->closed) break;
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
          co_await write_response(stream, r, false, false, false);
        }
        break;
      }
      auto& msg = parser.get();
      ServerRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      bool keep_alive = msg.keep_alive();
      const bool http10 = msg.version() < 11;
      const bool head = msg.method() == http::verb::head;

      ServerResponse response;
      const CompiledRoute* route = nullptr;
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);

      if (msg.method() == http::verb::options) {
        response = preflight();
      } else if (req.path.empty() || req.path[0] != '/') {
        response = ServerResponse::text(400, "invalid request target");
        keep_alive = false;
      } else {
        auto parts = split_path(req.path);
        std::string allow;
        std::string_view raw_param;
        const std::string_view want = head ? std::string_view("GET") : std::string_view(req.method);
        for (const auto& c : routes_) {
          std::string_view p;
          if (!path_matches(c, parts, p)) continue;
          if (c.route.method == want) {
            route = &c;
            raw_param = p;
            break;
          }
          if (allow.find(c.route.method) == std::string::npos) {
            if (!allow.empty()) allow += ", ";
            allow += c.route.method;
            if (c.route.method == "GET") allow += ", HEAD";
          }
        }
        if (!route) {
          response = ServerResponse::empty(allow.empty() ? 404 : 405);
          if (!allow.empty()) response.header("Allow", allow + ", OPTIONS");
        } else if (route->param_index >= 0) {
          auto decoded = percent_decode_segment(raw_param);
          if (!decoded) {
            route = nullptr;
            response = ServerResponse::text(400, "invalid path parameter");
          } else {
            req.param = std::move(*decoded);
          }
        }
      }
      req.body = std::move(msg.body());

      if (route && route->route.ws) {
        if (head || !websocket::is_upgrade(msg)) {
          response = ServerResponse::text(400, "expected a WebSocket upgrade");
        } else {
          co_await run_websocket(conn, slot, std::move(msg), *route, std::move(req));
          co_return;
        }
      } else if (route) {
        try {
          auto handler = route->route.http;
          response = co_await handler(std::move(req));
        } catch (...) {
          response = ServerResponse::empty(500);
        }
      }
      if (!co_await write_response(stream, response, head, keep_alive, http10)) break;
      if (!keep_alive) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.close();
  }

  asio::awaitable<void> run_websocket(std::shared_ptr<HttpConnection> conn, std::shared_ptr<Slot> slot,
                                      http::request<http::string_body> upgrade, const CompiledRoute& route,
                                      ServerRequest req) {
    conn->stream.expires_never();
    auto ws = std::make_shared<WsConnection>(std::move(conn->stream));
    slot->track(ws);
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::server);
    t.idle_timeout = websocket::stream_base::none();  // an overlay page may hear nothing for hours
    ws->ws().set_option(t);
    ws->ws().set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::access_control_allow_origin, "*");
    }));
    boost::system::error_code ec;
    co_await ws->ws().async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      ws->close();
      co_return;
    }
    try {
      auto handler = route.route.ws;
      co_await handler(ws, std::move(req));
    } catch (...) {
    }
    ws->close();
  }

  asio::io_context& io_;
  Strand strand_;
  tcp::acceptor acceptor_;
  std::vector<CompiledRoute> routes_;
  ServerOptions options_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  std::atomic<std::size_t> live_{0};
  std::mutex mu_;
  std::unordered_map<void*, std::weak_ptr<Closable>> conns_;
};

}  // namespace

Result<std::shared_ptr<HttpServer>> HttpServer::bind(asio::io_context& io, std::vector<Route> routes,
                                                     ServerOptions options) {
  std::vector<CompiledRoute> compiled;
  compiled.reserve(routes.size());
  for (auto& r : routes) compiled.push_back(compile(std::move(r)));
  auto server = std::make_shared<ServerImpl>(io, std::move(compiled), options);
  if (auto st = server->open(); !st) return fail(st.error());
  return std::shared_ptr<HttpServer>(server);
}

}  // namespace wavelark::net

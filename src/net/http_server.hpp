#pragma once
// The small HTTP/1.1 + WebSocket server that the local servers (the overlay, the control API) are built on.
//
// A server is a route table bound to 127.0.0.1 (never another interface). Each route is one method and one
// path pattern made of literal segments and at most one "{name}" segment; that segment reaches the handler
// percent-decoded in ServerRequest::param. The server itself answers everything the routes do not:
//   - no route for the path: 404, empty body;
//   - a route for the path but not for the method: 405 with an Allow header (HEAD is served as GET, the
//     body left out, the Content-Length kept);
//   - a Host header other than 127.0.0.1 or localhost (with the server's port or none): 421, before
//     anything else, so a page reaching 127.0.0.1 through a rebound DNS name of its own gets nothing;
//   - OPTIONS on any path: 200 with Access-Control-Allow-Methods "*" and Access-Control-Allow-Headers "*"
//     (a cross-origin preflight never reaches a handler);
//   - Access-Control-Allow-Origin by ServerOptions::allowed_origins: "*" on every answer, or only the
//     request's own Origin when it is listed (with Vary: Origin); credentials are never allowed;
//   - a parameter that does not decode (bad %XX, invalid UTF-8) or is empty: 400 / 404, before the handler;
//   - an over-long header block 431, an over-large body 413, a malformed request 400; each closes the
//     connection;
//   - a handler that throws: 500, empty body (the exception goes to stderr);
//   - a WebSocket upgrade with an Origin other than the server's own: 403 (programs send none); with every
//     WebSocket slot taken: 503.
// Time: a connection waiting for its next request may idle for `idle_timeout`; from the first byte of a
// request (on a new connection, from accept) its headers must all be in within `header_timeout`, however
// slowly they trickle; any other read or write that takes longer than `idle_timeout` ends the connection.
// A WebSocket silent for `ws_ping_interval` is pinged and closed when it stays silent as long again.
// Slots: plain HTTP connections and WebSockets are counted apart. With every HTTP slot taken, the
// connection that has waited longest for a request's headers (an idle keep-alive one, a slow sender) is
// closed to make room; only when every one is busy is the new one closed at once. An upgrade moves its
// connection to the WebSocket pool. So neither idle pages nor slow clients can lock a real one out.
//
// Accepting: several listening sockets share the port (the kernel spreads connections over them), each with
// its own accept loop, and setting a connection up takes no lock or list that other connections share; a
// port another socket already holds is still refused.
// Handlers are coroutines run in the connection's own chain of operations (a WebSocket's on its own
// strand); they may block briefly on file calls.
// No Beast or Asio networking types appear here: the implementation lives in http_server.cpp (accept,
// slots, the request loop), route_table, response_writer and server_websocket.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace boost::asio {
class io_context;
}

namespace wavelark::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string target;  // the request target as sent ("/media/a%20b?x=1")
  std::string path;    // the target without its query, not decoded
  std::string query;   // after the "?", not decoded; empty when none
  std::string param;   // the route's "{name}" segment, percent-decoded; empty when the route has none
  HeaderList headers;  // in the order sent, names as sent
  std::string body;    // at most ServerOptions::max_body_bytes

  // The first value of a header, names compared in any letter case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A read-only file that an answer streams from. Copies share the one descriptor, closed with the last.
class OpenFile {
 public:
  // Opens for reading (symbolic links followed). Error: the system's text.
  static Result<OpenFile> open(const std::filesystem::path& path);
  // The current size. Error: the system's text.
  Result<std::uint64_t> size() const;
  int fd() const { return fd_ ? *fd_ : -1; }

 private:
  std::shared_ptr<const int> fd_;
};

// Bytes [offset, offset + length) of a file, sent as the body without reading the file into memory.
// A read failure or a file that shrank after the headers went out ends the connection (the length was
// already announced).
struct FileBody {
  OpenFile file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct ServerResponse {
  int status = 200;
  HeaderList headers;  // Content-Length is set by the server from the body; Access-Control-Allow-Origin too
  std::string body;
  std::optional<FileBody> file;  // when set, the body is these bytes of the file and `body` is unused

  static ServerResponse text(int status, std::string body);  // text/plain; charset=utf-8
  static ServerResponse json(int status, std::string body);  // application/json
  static ServerResponse empty(int status);                   // no body, no Content-Type

  ServerResponse& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// One open WebSocket on the server side. read() and send_text() may be in flight at the same time (one
// of each); pings are answered and the closing handshake completed by the layer itself.
class ServerWebSocket {
 public:
  virtual ~ServerWebSocket() = default;
  // The next text or binary message; std::nullopt when the peer closed or the connection ended.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> read() = 0;
  // One text frame. Fails once the connection is closed or broken.
  virtual boost::asio::awaitable<Status> send_text(std::string text) = 0;
  // Thread-safe, idempotent: ends the TCP connection; pending read() and send_text() fail or end.
  virtual void close() = 0;
};

using HttpHandler = std::function<boost::asio::awaitable<ServerResponse>(ServerRequest)>;
// Runs for the whole life of the upgraded connection; the connection is closed when it returns (a copy of
// the socket kept by another task then only sees failures).
using WsHandler = std::function<boost::asio::awaitable<void>(std::shared_ptr<ServerWebSocket>, ServerRequest)>;

struct Route {
  std::string method;  // "GET", "POST", ...; "GET" for a WebSocket route
  std::string path;    // "/api/v1/media/{id}/play"
  HttpHandler http;    // set for an HTTP route
  WsHandler ws;        // set for a WebSocket route: a GET that is not a valid upgrade gets 400

  static Route get(std::string path, HttpHandler h) { return Route{"GET", std::move(path), std::move(h), {}}; }
  static Route post(std::string path, HttpHandler h) { return Route{"POST", std::move(path), std::move(h), {}}; }
  static Route websocket(std::string path, WsHandler h) { return Route{"GET", std::move(path), {}, std::move(h)}; }
};

struct ServerOptions {
  std::uint16_t port = 0;                    // 0: a free port (tests)
  std::size_t max_header_bytes = 16 * 1024;  // request line and headers
  std::size_t max_body_bytes = 64 * 1024;
  std::chrono::milliseconds idle_timeout{30'000};    // between requests, and for each body read or answer write
  std::chrono::milliseconds header_timeout{10'000};  // a request's headers, in all
  std::size_t max_connections = 128;                 // plain HTTP at once
  std::size_t max_websockets = 384;                  // WebSockets at once
  std::chrono::milliseconds ws_ping_interval{30'000};
  std::size_t max_ws_message_bytes = 64 * 1024;  // an incoming message beyond this: closed with 1009
  // Listening sockets on the port, each accepting on its own (0: one per hardware thread, 2 to 8): as many
  // as the threads that run the io_context, so new connections are set up on all of them at once.
  std::size_t listeners = 0;
  // Origins whose pages may read the answers; {"*"}: any. The cross-origin rules above.
  std::vector<std::string> allowed_origins{"*"};
};

class HttpServer {
 public:
  virtual ~HttpServer() = default;

  // Binds 127.0.0.1:options.port and starts listening. Error: the system's text alone (callers add
  // their own "... bind 127.0.0.1:port: " prefix). Throws std::invalid_argument on a malformed route.
  static Result<std::shared_ptr<HttpServer>> bind(boost::asio::io_context& io, std::vector<Route> routes,
                                                  ServerOptions options = {});

  virtual std::uint16_t port() const = 0;
  // Accepts and serves connections until stop(); completes then with success, or with the system's
  // text when accepting fails for good. Call once.
  virtual boost::asio::awaitable<Status> serve() = 0;
  // Thread-safe: stops accepting and closes every open connection.
  virtual void stop() = 0;
  // Connections open right now (tests and benchmarks).
  virtual std::size_t connection_count() const = 0;
  // Of those, the ones waiting for a request's headers: the ones a full server may close (tests).
  virtual std::size_t waiting_count() = 0;
};

// Percent-decodes a path segment; std::nullopt for a malformed escape or a result that is not UTF-8.
std::optional<std::string> percent_decode_segment(std::string_view segment);

}  // namespace wavelark::net

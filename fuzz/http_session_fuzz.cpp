// The HTTP server's whole session over a real loopback connection: what a client sends (one request or
// several, pipelined, a WebSocket upgrade and frames after it) reaches the parser, the router, the
// handlers and the WebSocket reader; the server must answer or close, never crash or hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "net/http_server.hpp"

namespace {

using namespace wavelark;
namespace asio = boost::asio;

struct Server {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<net::HttpServer> server;
  std::thread thread;

  Server() {
    std::vector<net::Route> routes;
    routes.push_back(net::Route::get("/media/{id}", [](net::ServerRequest r) -> asio::awaitable<net::ServerResponse> {
      net::ServerResponse out;
      out.status = r.param.size() % 2 ? 200 : 404;
      out.body = r.param;
      co_return out;
    }));
    routes.push_back(net::Route::post("/api/v1/echo", [](net::ServerRequest r) -> asio::awaitable<net::ServerResponse> {
      net::ServerResponse out;
      out.status = 200;
      out.body = r.body + r.query + std::string(r.header("X-Test").value_or(""));
      co_return out;
    }));
    routes.push_back(net::Route::websocket(
        "/ws", [](std::shared_ptr<net::ServerWebSocket> ws, net::ServerRequest) -> asio::awaitable<void> {
          for (int i = 0; i < 16; ++i) {
            auto m = co_await ws->read();
            if (!m || !*m) co_return;
            if (!co_await ws->send_text(**m)) co_return;
          }
        }));
    net::ServerOptions options;
    options.max_body_bytes = 4096;
    options.max_header_bytes = 4096;
    options.idle_timeout = std::chrono::milliseconds(500);
    auto bound = net::HttpServer::bind(io, std::move(routes), options);
    if (!bound) std::abort();
    server = *bound;
    asio::co_spawn(
        io, [s = server]() -> asio::awaitable<void> { (void)co_await s->serve(); }, asio::detached);
    thread = std::thread([this] { io.run(); });
  }
};

Server& server() {
  static Server* s = new Server;  // lives for the whole run; libFuzzer never ends it
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& s = server();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(s.server->port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  // The server may close early (a refused request): a failed write is an answer too.
  std::size_t sent = 0;
  while (sent < size) {
    const auto n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // Read until the server ends the connection (it must: the client said all it had to say); a server
  // that keeps it open is caught by libFuzzer's time-out.
  char buf[8192];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
  return 0;
}

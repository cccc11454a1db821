// The shared HTTP server layer against raw sockets and a real WebSocket client on loopback.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <chrono>
#include <thread>

#include "net/http_server.hpp"
#include "net/raw_http.hpp"
#include "net/server_fixture.hpp"

namespace wavelark::net {
namespace {

using testing::parse_answer;
using testing::raw_exchange;
using testing::raw_get;
using testing::RawAnswer;
using testing::ServerRunner;
namespace asio = boost::asio;

HttpHandler echo_param() {
  return [](ServerRequest r) -> asio::awaitable<ServerResponse> {
    co_return ServerResponse::text(200, r.method + " [" + r.param + "] [" + r.query + "]");
  };
}

std::vector<Route> sample_routes() {
  return {
      Route::get("/", [](ServerRequest) -> asio::awaitable<ServerResponse> {
        co_return ServerResponse::text(200, "home page");
      }),
      Route::get("/items/{id}", echo_param()),
      Route::post("/items/{id}/run", echo_param()),
      Route::post("/echo", [](ServerRequest r) -> asio::awaitable<ServerResponse> {
        co_return ServerResponse::json(200, r.body);
      }),
      Route::get("/boom", [](ServerRequest) -> asio::awaitable<ServerResponse> {
        throw std::runtime_error("handler failed");
        co_return ServerResponse::empty(200);
      }),
      Route::websocket("/ws", [](std::shared_ptr<ServerWebSocket> ws, ServerRequest) -> asio::awaitable<void> {
        for (;;) {
          auto m = co_await ws->read();
          if (!m || !*m) co_return;
          if (**m == "bye") co_return;  // the layer closes the connection when the handler returns
          auto sent = co_await ws->send_text("echo:" + **m);
          if (!sent) co_return;
        }
      }),
  };
}

struct RouteCase {
  std::string method, target, extra;
  int status;
  std::string body;  // expected exactly
  std::string header, value;  // one header to check, when named
};

TEST(HttpServer, RoutesMethodsAndCrossOrigin) {
  ServerRunner run(sample_routes());
  const std::vector<RouteCase> cases = {
      {"GET", "/", "", 200, "home page", "content-type", "text/plain; charset=utf-8"},
      {"HEAD", "/", "", 200, "", "content-length", "9"},
      {"POST", "/", "", 405, "", "allow", "GET, HEAD, OPTIONS"},
      {"DELETE", "/items/7", "", 405, "", "allow", "GET, HEAD, OPTIONS"},
      {"GET", "/items/7/run", "", 405, "", "allow", "POST, OPTIONS"},
      {"GET", "/nowhere", "", 404, "", "content-length", "0"},
      {"GET", "/items/", "", 404, "", "", ""},
      {"GET", "/items/a/b", "", 404, "", "", ""},
      {"GET", "//", "", 404, "", "", ""},
      {"GET", "/items/a%20b?x=1&y", "", 200, "GET [a b] [x=1&y]", "", ""},
      {"GET", "/items/..%2F..%2Fetc", "", 200, "GET [../../etc] [", "", ""},
      {"GET", "/items/%C3%A9t%C3%A9", "", 200, "GET [\xC3\xA9t\xC3\xA9] []", "", ""},
      {"POST", "/items/x%2By/run", "Content-Length: 0\r\n", 200, "POST [x+y] []", "", ""},
      {"GET", "/items/%zz", "", 400, "invalid path parameter", "", ""},
      {"GET", "/items/%4", "", 400, "invalid path parameter", "", ""},
      {"GET", "/items/%C3", "", 400, "invalid path parameter", "", ""},
      {"GET", "/boom", "", 500, "", "", ""},
      {"GET", "/ws", "", 400, "expected a WebSocket upgrade", "", ""},
      {"OPTIONS", "/items/1/run",
       "Origin: http://elsewhere.test\r\nAccess-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: x-a\r\n",
       200, "", "access-control-allow-methods", "*"},
      {"OPTIONS", "/not/a/route", "", 200, "", "access-control-allow-headers", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    RawAnswer a = raw_get(run.port(), c.method, c.target, "Origin: http://elsewhere.test\r\n" + c.extra);
    EXPECT_EQ(a.status, c.status);
    if (c.body.ends_with("[")) {
      EXPECT_TRUE(a.body.starts_with(c.body)) << a.body;
    } else {
      EXPECT_EQ(a.body, c.body);
    }
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");
    EXPECT_EQ(a.header("access-control-allow-credentials"), std::nullopt);
    if (!c.header.empty()) EXPECT_EQ(a.header(c.header), c.value);
  }
}

TEST(HttpServer, KeepAliveServesPipelinedRequestsInOrder) {
  ServerRunner run(sample_routes());
  std::string raw = raw_exchange(run.port(),
                                 "GET /items/1 HTTP/1.1\r\nHost: x\r\n\r\n"
                                 "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}"
                                 "GET /items/3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto first = raw.find("GET [1]"), second = raw.find("{\"a\":1}"), third = raw.find("GET [3]");
  ASSERT_NE(first, std::string::npos) << raw;
  ASSERT_NE(second, std::string::npos) << raw;
  ASSERT_NE(third, std::string::npos) << raw;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST(HttpServer, OversizedAndMalformedRequestsAreRefusedAndClosed) {
  ServerOptions opts;
  opts.max_header_bytes = 1024;
  opts.max_body_bytes = 100;
  ServerRunner run(sample_routes(), opts);
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"header block too long", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"body too large", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'), 413},
      {"chunked body too large",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n80\r\n" + std::string(128, 'c') + "\r\n0\r\n\r\n",
       413},
      {"garbage request line", "HELLO THERE\r\n\r\n", 400},
      {"bad content length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
      {"absolute-form target", "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No "Connection: close": the server must close by itself after refusing.
    RawAnswer a = parse_answer(raw_exchange(run.port(), c.request));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");
  }
  // A body at the limit is fine.
  RawAnswer ok = parse_answer(raw_exchange(
      run.port(), "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'd')));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), 100u);
}

TEST(HttpServer, IdleConnectionsAreClosed) {
  ServerOptions opts;
  opts.idle_timeout = std::chrono::milliseconds(300);
  ServerRunner run(sample_routes(), opts);
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), run.port()});
  // Half a request line, then silence: the server must not wait for the rest forever.
  asio::write(s, asio::buffer(std::string("GET / HT")));
  auto t0 = std::chrono::steady_clock::now();
  std::string out;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(out), ec);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_GE(waited, std::chrono::milliseconds(250));
}

TEST(HttpServer, ConnectionsBeyondTheCapAreRefusedAtOnce) {
  ServerOptions opts;
  opts.max_connections = 3;
  ServerRunner run(sample_routes(), opts);
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<asio::ip::tcp::socket>(io));
    held.back()->connect({asio::ip::make_address_v4("127.0.0.1"), run.port()});
  }
  // The three are accepted (the count is the server's view, taken once it caught up).
  for (int i = 0; i < 100 && run.server().connection_count() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(run.server().connection_count(), 3u);

  asio::ip::tcp::socket extra(io);
  extra.connect({asio::ip::make_address_v4("127.0.0.1"), run.port()});
  boost::system::error_code ec;
  asio::write(extra, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  asio::read(extra, asio::dynamic_buffer(out), ec);
  EXPECT_TRUE(out.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

  // Those already connected are still served; once they are gone, new ones are accepted again.
  asio::write(*held[0], asio::buffer(std::string("GET /items/held HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  out.clear();
  asio::read(*held[0], asio::dynamic_buffer(out), ec);
  EXPECT_EQ(parse_answer(out).body, "GET [held] []");
  held.clear();
  for (int i = 0; i < 100 && run.server().connection_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(raw_get(run.port(), "GET", "/").status, 200);
}

TEST(HttpServer, WebSocketRouteEchoesAndClosesWhenTheHandlerEnds) {
  ServerRunner run(sample_routes());
  testing::BlockingWs ws(run.port());
  ws.set_read_timeout(std::chrono::seconds(5));
  ws.send("one");
  EXPECT_EQ(ws.read(), "echo:one");
  ws.stream().ping({});  // answered by the layer, never seen by the handler
  ws.send("two");
  EXPECT_EQ(ws.read(), "echo:two");
  ws.send("bye");
  EXPECT_EQ(ws.read(), std::nullopt);
  for (int i = 0; i < 100 && run.server().connection_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(run.server().connection_count(), 0u);
}

TEST(HttpServer, BindsLoopbackOnlyAndReportsATakenPort) {
  ServerRunner run(sample_routes());
  asio::io_context io;
  auto second = HttpServer::bind(io, sample_routes(), ServerOptions{.port = run.port()});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::string(std::strerror(EADDRINUSE)));
  EXPECT_THROW((void)HttpServer::bind(io, {Route::get("/a/{x}/{y}", echo_param())}), std::invalid_argument);
}

TEST(HttpServer, StopEndsServingAndOpenConnections) {
  auto run = std::make_unique<ServerRunner>(sample_routes());
  testing::BlockingWs ws(run->port());
  ws.set_read_timeout(std::chrono::seconds(5));
  run->server().stop();
  EXPECT_EQ(run->done().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(run->done().get().has_value());
  EXPECT_EQ(ws.read(), std::nullopt);
}

}  // namespace
}  // namespace wavelark::net

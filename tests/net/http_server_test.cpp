// The shared HTTP server layer against raw sockets and a real WebSocket client on loopback.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <chrono>
#include <thread>

#include "net/http_server.hpp"
#include "net/raw_http.hpp"
#include "net/route_table.hpp"
#include "net/server_fixture.hpp"
#include "support/eventually.hpp"

namespace wavelark::net {
namespace {

using test_support::parse_answer;
using test_support::raw_exchange;
using test_support::raw_get;
using test_support::RawAnswer;
using test_support::ServerRunner;
namespace asio = boost::asio;

HttpHandler echo_param() {
  return [](ServerRequest r) -> asio::awaitable<ServerResponse> {
    co_return ServerResponse::text(200, r.method + " [" + r.param + "] [" + r.query + "]");
  };
}

std::vector<Route> sample_routes() {
  return {
      Route::get(
          "/",
          [](ServerRequest) -> asio::awaitable<ServerResponse> { co_return ServerResponse::text(200, "home page"); }),
      Route::get("/items/{id}", echo_param()),
      Route::post("/items/{id}/run", echo_param()),
      Route::post(
          "/echo",
          [](ServerRequest r) -> asio::awaitable<ServerResponse> { co_return ServerResponse::json(200, r.body); }),
      Route::get("/boom",
                 [](ServerRequest) -> asio::awaitable<ServerResponse> {
                   throw std::runtime_error("handler failed");
                   co_return ServerResponse::empty(200);
                 }),
      Route::websocket("/ws",
                       [](std::shared_ptr<ServerWebSocket> ws, ServerRequest) -> asio::awaitable<void> {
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
  std::string body;           // expected exactly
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
       "Origin: http://elsewhere.test\r\nAccess-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: "
       "x-a\r\n",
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
    if (!c.header.empty()) {
      EXPECT_EQ(a.header(c.header), c.value);
    }
  }
}

TEST(HttpServer, KeepAliveServesPipelinedRequestsInOrder) {
  ServerRunner run(sample_routes());
  std::string raw = raw_exchange(run.port(),
                                 "GET /items/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                 "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\n{\"a\":1}"
                                 "GET /items/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  auto first = raw.find("GET [1]"), second = raw.find("{\"a\":1}"), third = raw.find("GET [3]");
  ASSERT_NE(first, std::string::npos) << raw;
  ASSERT_NE(second, std::string::npos) << raw;
  ASSERT_NE(third, std::string::npos) << raw;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

// A client that asks before sending its body (curl does for bodies over 1 KiB) is told to go on at once
// instead of waiting out its own delay.
TEST(HttpServer, ExpectContinueIsAnsweredBeforeTheBody) {
  ServerRunner run(sample_routes());
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), run.port()});
  asio::write(s, asio::buffer(std::string(
                     "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n"
                     "Connection: close\r\n\r\n")));
  std::string interim;
  asio::read_until(s, asio::dynamic_buffer(interim), "\r\n\r\n");
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n")) << interim;
  asio::write(s, asio::buffer(std::string("hello")));
  boost::system::error_code ec;
  std::string rest;
  asio::read(s, asio::dynamic_buffer(rest), ec);
  auto a = parse_answer(interim.substr(interim.find("\r\n\r\n") + 4) + rest);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hello");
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
      {"header block too long", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n",
       431},
      {"body too large",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'), 413},
      {"chunked body too large",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n80\r\n" + std::string(128, 'c') +
           "\r\n0\r\n\r\n",
       413},
      {"garbage request line", "HELLO THERE\r\n\r\n", 400},
      {"bad content length", "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"absolute-form target", "GET http://x/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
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
      run.port(), "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" +
                      std::string(100, 'd')));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), 100u);
}

using Socket = asio::ip::tcp::socket;

std::unique_ptr<Socket> open_socket(asio::io_context& io, std::uint16_t port) {
  auto s = std::make_unique<Socket>(io);
  s->connect({asio::ip::make_address_v4("127.0.0.1"), port});
  return s;
}

// Reads until the server closes; what arrived.
std::string read_to_end(Socket& s) {
  std::string out;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(out), ec);
  return out;
}

// One request on a kept-alive connection and its whole answer (sized by Content-Length).
RawAnswer exchange_kept(Socket& s, const std::string& target) {
  asio::write(s, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string raw;
  auto end = asio::read_until(s, asio::dynamic_buffer(raw), "\r\n\r\n");
  RawAnswer head = parse_answer(raw.substr(0, end));
  const std::size_t length = std::stoul(head.header("content-length").value_or("0"));
  if (raw.size() < end + length)
    asio::read(s, asio::dynamic_buffer(raw), asio::transfer_exactly(end + length - raw.size()));
  return parse_answer(raw.substr(0, end + length));
}

using test_support::eventually;

TEST(HttpServer, HeadersHaveATotalDeadlineWhileIdleKeepAliveWaitsLonger) {
  ServerOptions opts;
  opts.header_timeout = std::chrono::milliseconds(300);
  opts.idle_timeout = std::chrono::seconds(60);
  ServerRunner run(sample_routes(), opts);
  asio::io_context io;

  // A client trickling its headers a byte at a time, each well within any per-read limit: cut off long
  // before it would have finished (it has 10 s of bytes to send).
  auto slow = open_socket(io, run.port());
  asio::write(*slow, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  int sent = 0;
  boost::system::error_code ec;
  for (; sent < 200 && !ec; ++sent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    asio::write(*slow, asio::buffer(std::string("X")), ec);
  }
  EXPECT_TRUE(ec) << "the server still took header bytes after " << sent << " of them";
  EXPECT_EQ(read_to_end(*slow), "");

  // A kept-alive connection idle for longer than the header deadline is still there for its next request.
  auto kept = open_socket(io, run.port());
  EXPECT_EQ(exchange_kept(*kept, "/items/1").body, "GET [1] []");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(exchange_kept(*kept, "/items/2").body, "GET [2] []");
}

TEST(HttpServer, IdleKeepAliveConnectionsEnd) {
  ServerOptions opts;
  opts.idle_timeout = std::chrono::milliseconds(300);
  ServerRunner run(sample_routes(), opts);
  asio::io_context io;
  auto s = open_socket(io, run.port());
  EXPECT_EQ(exchange_kept(*s, "/items/1").status, 200);
  EXPECT_EQ(read_to_end(*s), "");  // closed by the server, not by this side
  EXPECT_TRUE(eventually([&] { return run.server().connection_count() == 0; }));
}

TEST(HttpServer, AFullServerMakesRoomByClosingTheLongestWaiting) {
  ServerOptions opts;
  opts.max_connections = 3;
  ServerRunner run(sample_routes(), opts);
  asio::io_context io;

  // Three slots: one in the middle of sending a body (busy: the server has its headers, it asked for the
  // body), an idle keep-alive connection and one sending its headers slowly.
  auto busy = open_socket(io, run.port());
  asio::write(*busy,
              asio::buffer(std::string(
                  "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n")));
  std::string raw;
  auto end = asio::read_until(*busy, asio::dynamic_buffer(raw), "\r\n\r\n");
  ASSERT_TRUE(raw.starts_with("HTTP/1.1 100")) << raw;
  raw.erase(0, end);
  asio::write(*busy, asio::buffer(std::string("ab")));
  auto idle = open_socket(io, run.port());
  EXPECT_EQ(exchange_kept(*idle, "/items/1").status, 200);
  auto slow = open_socket(io, run.port());
  asio::write(*slow, asio::buffer(std::string("GET / HT")));
  // The server's own view: the idle and the slow one wait for headers (the idle one from the moment its
  // answer was written, which on a loaded machine may come after the client read it).
  ASSERT_TRUE(eventually([&] { return run.server().connection_count() == 3 && run.server().waiting_count() == 2; }));

  // Each newcomer is served: the two that waited longest for headers make room, a newer waiting one and
  // the busy one are left alone.
  auto newcomer = open_socket(io, run.port());
  EXPECT_EQ(exchange_kept(*newcomer, "/items/new").body, "GET [new] []");
  ASSERT_TRUE(eventually([&] { return run.server().waiting_count() == 2; }));
  EXPECT_EQ(raw_get(run.port(), "GET", "/items/newer").body, "GET [newer] []");
  EXPECT_EQ(read_to_end(*idle), "");
  EXPECT_EQ(read_to_end(*slow), "");
  EXPECT_EQ(exchange_kept(*newcomer, "/items/again").body, "GET [again] []");
  asio::write(*busy, asio::buffer(std::string("cd")));
  end = asio::read_until(*busy, asio::dynamic_buffer(raw), "\r\n\r\n");
  if (raw.size() < end + 4) asio::read(*busy, asio::dynamic_buffer(raw), asio::transfer_exactly(end + 4 - raw.size()));
  EXPECT_EQ(parse_answer(raw).body, "abcd");

  // With every slot busy there is nobody to close: a newcomer is refused at once.
  ServerOptions one;
  one.max_connections = 1;
  ServerRunner full(sample_routes(), one);
  auto body = open_socket(io, full.port());
  asio::write(*body,
              asio::buffer(std::string(
                  "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n")));
  // The 100 answer says the server has read the headers: the slot is busy, not waiting for headers.
  std::string continued;
  asio::read_until(*body, asio::dynamic_buffer(continued), "\r\n\r\n");
  ASSERT_TRUE(continued.starts_with("HTTP/1.1 100")) << continued;
  auto extra = open_socket(io, full.port());
  boost::system::error_code ec;
  asio::write(*extra, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), ec);
  EXPECT_EQ(read_to_end(*extra), "");
}

TEST(HttpServer, AClosedConnectionsSlotIsFreeBeforeItsClientSeesTheClose) {
  // A client that connects again the moment its last answer ended (Connection: close) is served, every
  // time: the one slot was given back before the socket was closed.
  ServerOptions one;
  one.max_connections = 1;
  ServerRunner run(sample_routes(), one);
  for (int i = 0; i < 300; ++i) {
    const RawAnswer a = raw_get(run.port(), "GET", "/");
    ASSERT_EQ(a.status, 200) << "request " << i;
  }
}

TEST(HttpServer, WebSocketsHaveTheirOwnSlots) {
  ServerOptions opts;
  opts.max_connections = 1;
  opts.max_websockets = 2;
  ServerRunner run(sample_routes(), opts);
  test_support::BlockingWs a(run.port()), b(run.port());
  ASSERT_TRUE(eventually([&] { return run.server().connection_count() == 2; }));
  // Both WebSockets open, and the one HTTP slot is still free.
  EXPECT_EQ(raw_get(run.port(), "GET", "/").body, "home page");
  EXPECT_EQ(test_support::upgrade_status(run.port()), 503);
  b.send("bye");
  EXPECT_EQ(b.read(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return test_support::upgrade_status(run.port()) == 101; }));
}

TEST(HttpServer, SilentWebSocketsArePingedAndClosed) {
  ServerOptions opts;
  opts.ws_ping_interval = std::chrono::seconds(1);
  ServerRunner run(sample_routes(), opts);
  asio::io_context io;

  // A peer that completes the handshake and then never reads nor answers: pinged, then dropped.
  auto silent = open_socket(io, run.port());
  asio::write(*silent, asio::buffer(std::string(
                           "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")));
  const std::string got = read_to_end(*silent);
  ASSERT_TRUE(got.starts_with("HTTP/1.1 101")) << got;
  const std::string frames = got.substr(got.find("\r\n\r\n") + 4);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(static_cast<unsigned char>(frames[0]), 0x89) << "a ping first";

  // A page whose client answers pings stays through many intervals.
  test_support::BlockingWs page(run.port());
  page.set_read_timeout(std::chrono::seconds(4));
  EXPECT_EQ(page.read(), std::nullopt);  // nothing for 4 s, its read (and so its pong) pending throughout
  page.send("still here");
  EXPECT_EQ(page.read(), "echo:still here");
}

TEST(HttpServer, AnOversizedWebSocketMessageClosesOnlyItsConnectionWith1009) {
  ServerOptions opts;
  opts.max_ws_message_bytes = 1024;
  ServerRunner run(sample_routes(), opts);
  test_support::BlockingWs other(run.port());

  asio::io_context io;
  boost::beast::websocket::stream<Socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), run.port()});
  ws.handshake("127.0.0.1:" + std::to_string(run.port()), "/ws");
  ws.write(asio::buffer(std::string(1024, 'a')));  // at the cap: fine
  boost::beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(buf.size(), 5u + 1024u);
  boost::system::error_code ec;
  ws.write(asio::buffer(std::string(1025, 'b')), ec);
  buf.clear();
  ws.read(buf, ec);
  EXPECT_EQ(ec, boost::beast::websocket::error::closed) << ec.message();
  EXPECT_EQ(ws.reason().code, boost::beast::websocket::close_code::too_big);

  other.send("unharmed");
  EXPECT_EQ(other.read(), "echo:unharmed");
}

TEST(HttpServer, ForeignHostsAndOriginsAreRefused) {
  ServerOptions opts;
  opts.allowed_origins = {"app://window"};
  ServerRunner run(sample_routes(), opts);
  const std::string port = std::to_string(run.port());
  struct Case {
    std::string host;
    int status;
  } hosts[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost", 200},
      {"127.0.0.1", 200},
      {"rebind.attacker.example:" + port, 421},
      {"rebind.attacker.example", 421},
      {"127.0.0.1:1", 421},
      {"localhost.:" + port, 421},
      {"127.0.0.1.nip.io:" + port, 421},
      {"[::1]:" + port, 421},
      {"", 421},
      {"localhost:" + port + "0", 421},
      {"localhost:", 421},
      {"localhost:+" + port, 421},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.host);
    auto a =
        parse_answer(raw_exchange(run.port(), "GET / HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(a.status, c.status);
    if (c.status == 421) {
      EXPECT_EQ(a.body, "This server answers only as 127.0.0.1 or localhost.");
    }
  }
  // No Host at all (HTTP/1.0) is no name of ours either.
  EXPECT_EQ(parse_answer(raw_exchange(run.port(), "GET / HTTP/1.0\r\n\r\n")).status, 421);
  // Even a preflight is not answered for a foreign name.
  EXPECT_EQ(
      parse_answer(raw_exchange(run.port(), "OPTIONS / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n"))
          .status,
      421);

  // Only the listed origin may read answers; nobody else gets the header.
  struct OriginCase {
    std::string origin;
    std::optional<std::string> allowed;
  } origins[] = {
      {"Origin: app://window\r\n", "app://window"},
      {"Origin: http://evil.example\r\n", std::nullopt},
      {"Origin: null\r\n", std::nullopt},
      {"Origin: app://window.evil\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : origins) {
    SCOPED_TRACE(c.origin);
    auto a = raw_get(run.port(), "GET", "/", c.origin);
    EXPECT_EQ(a.header("access-control-allow-origin"), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(a.header("vary"), "Origin");
    }
  }

  // WebSockets: programs (no Origin) and the server's own pages only.
  struct UpgradeCase {
    std::string host, origin;
    int status;
  } upgrades[] = {
      {"127.0.0.1:" + port, "", 101},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 101},
      {"localhost:" + port, "http://localhost:" + port, 101},
      {"127.0.0.1:" + port, "http://evil.example", 403},
      {"127.0.0.1:" + port, "http://127.0.0.1:1", 403},
      {"127.0.0.1:" + port, "app://window", 403},
      {"127.0.0.1:" + port, "null", 403},
      {"rebind.attacker.example:" + port, "http://rebind.attacker.example:" + port, 421},
  };
  for (const auto& c : upgrades) {
    SCOPED_TRACE(c.host + " " + c.origin);
    EXPECT_EQ(test_support::upgrade_status(run.port(), c.origin, c.host), c.status);
  }
}

TEST(HttpServer, AHandlerThatThrowsIsLogged) {
  ServerRunner run(sample_routes());
  ::testing::internal::CaptureStderr();
  auto a = raw_get(run.port(), "GET", "/boom");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(err, "http server: answering GET /boom: handler failed\n");
}

TEST(RouteTable, ResolvesWithoutASocket) {
  RouteTable table(sample_routes());
  struct Case {
    std::string method, path;
    std::string route;  // the matched route's path, or empty
    int status;
    std::string param_or_allow;
  } cases[] = {
      {"GET", "/", "/", 0, ""},
      {"HEAD", "/items/7", "/items/{id}", 0, "7"},
      {"POST", "/items/a%2Fb/run", "/items/{id}/run", 0, "a/b"},
      {"GET", "/items/7/run", "", 405, "POST, OPTIONS"},
      {"PUT", "/items/7", "", 405, "GET, HEAD, OPTIONS"},
      {"GET", "/items/", "", 404, ""},
      {"GET", "/items/%C3", "", 400, ""},
      {"GET", "nope", "", 400, ""},
      {"GET", "/ws", "/ws", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto m = table.resolve(c.method, c.path);
    EXPECT_EQ(m.route ? m.route->path : "", c.route);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.route ? m.param : m.allow, c.param_or_allow);
  }
}

TEST(HttpServer, WebSocketRouteEchoesAndClosesWhenTheHandlerEnds) {
  ServerRunner run(sample_routes());
  test_support::BlockingWs ws(run.port());
  ws.set_read_timeout(std::chrono::seconds(5));
  ws.send("one");
  EXPECT_EQ(ws.read(), "echo:one");
  ws.ping();  // answered by the layer, never seen by the handler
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
  test_support::BlockingWs ws(run->port());
  ws.set_read_timeout(std::chrono::seconds(5));
  run->server().stop();
  EXPECT_EQ(run->done().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(run->done().get().has_value());
  EXPECT_EQ(ws.read(), std::nullopt);
}

}  // namespace
}  // namespace wavelark::net

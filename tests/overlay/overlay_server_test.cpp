// The overlay server over real loopback connections: curl for routes, statuses, headers and bodies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fstream>
#include <regex>
#include <thread>

#include "curl.hpp"
#include "net/server_fixture.hpp"
#include "overlay/overlay_server.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace wavelark::overlay {
namespace {

using test_support::curl;
namespace asio = boost::asio;

using test_support::eventually;

// Runs the overlay's routes on a real loopback server inside the test process and talks to it with
// curl, WebSocket clients and raw sockets. Each test gets a fresh media folder holding one
// 1000-byte clip, a hub over that folder and a server over the hub. Requests go in through the
// port the runner reports, while plays are published straight on the hub and read back from a
// socket. Tests wait for the hub's subscriber count before publishing, because a page gets no
// replay of earlier plays. Memory tests read this process's own figures, which include the server.
class OverlayServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    std::filesystem::create_directories(dir_);
    std::string bytes(1000, '\0');
    // The alphabet repeats every 26 bytes, so a slice that is off by one has a different body:
    // byte 100 is 'w' (100 % 26 = 22), byte 101 is 'x'.
    for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir_ / "9b1e-77.mp3", std::ios::binary) << bytes;
    content_ = bytes;
    hub_ = std::make_shared<OverlayHub>(dir_, 0);
    run_ = std::make_unique<test_support::ServerRunner>(overlay_routes(hub_), server_options(0));
  }
  // The single quotes are part of the result, so it can be appended to other curl arguments as one
  // word. It needs run_ and so works only after SetUp.
  std::string url(const std::string& path) { return "'http://127.0.0.1:" + std::to_string(run_->port()) + path + "'"; }

  test_support::TempHome home_;
  std::filesystem::path dir_;
  std::string content_;
  std::shared_ptr<OverlayHub> hub_;
  std::unique_ptr<test_support::ServerRunner> run_;
};

TEST_F(OverlayServer, PageRoutesAndFrameworkAnswers) {
  auto page = curl("-H 'Origin: https://somewhere.test' " + url("/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  // The request carried an Origin, yet the page's answer must not grant cross-origin reading.
  EXPECT_EQ(page.header("access-control-allow-origin"), std::nullopt);
  EXPECT_EQ(page.body, std::string(overlay_page_html()));
  EXPECT_NE(page.body.find("<title>Wavelark Overlay</title>"), std::string::npos);
  // Self-contained: no script or style sheet is fetched from anywhere.
  EXPECT_FALSE(std::regex_search(page.body, std::regex(R"(<(script|link)[^>]*(src|href)=)", std::regex::icase)));

  struct Case {
    std::string args;
    int status;
    // An empty header name means the row checks no particular header.
    std::string header, value;
  } cases[] = {
      {"-X POST " + url("/"), 405, "allow", "GET, HEAD, OPTIONS"},
      {"-X PUT " + url("/media/9b1e-77"), 405, "", ""},
      {url("/nothing-here"), 404, "content-length", "0"},
      {url("/media/"), 404, "", ""},
      {"-I " + url("/"), 200, "content-length", std::to_string(overlay_page_html().size())},
      {"-I " + url("/media/9b1e-77"), 200, "content-length", "1000"},
      {"-X OPTIONS -H 'Origin: http://x.test' -H 'Access-Control-Request-Method: DELETE' " + url("/media/a"), 200,
       "access-control-allow-methods", "*"},
      {"-X OPTIONS " + url("/elsewhere"), 200, "access-control-allow-headers", "*"},
      {url("/ws"), 400, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto a = curl(c.args);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("access-control-allow-origin"), std::nullopt);
    // Arguments starting with "-I" are HEAD requests: Content-Length gives the size a GET would
    // have, but no body follows.
    if (c.status == 404 || c.status == 405 || c.args.starts_with("-I")) {
      EXPECT_EQ(a.body, "");
    }
    if (!c.header.empty()) {
      EXPECT_EQ(a.header(c.header), c.value);
    }
  }
}

TEST_F(OverlayServer, MediaRouteThroughARealClient) {
  auto whole = curl(url("/media/9b1e-77.mp3"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content_);
  EXPECT_EQ(whole.header("content-type"), "audio/mpeg");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("cache-control"), "no-cache");
  EXPECT_EQ(whole.header("content-length"), "1000");

  struct Case {
    std::string range;
    int status;
    std::string content_range;
    // The end is exclusive here, unlike in Content-Range: "bytes 10-19" is from 10, to 20, which
    // makes 10 bytes. The 416 rows use 0, 0 for an empty body.
    std::size_t from, to;  // expected body: content_[from, to)
  } cases[] = {
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 1000},
      {"bytes=-2000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=500-99999", 206, "bytes 500-999/1000", 500, 1000},
      {"bytes=10-19, 30-39", 206, "bytes 10-19/1000", 10, 20},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=9-3", 416, "bytes */1000", 0, 0},
      {"lines=1-2", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto a = curl("-H 'Range: " + c.range + "' " + url("/media/9b1e-77"));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, content_.substr(c.from, c.to - c.from));
    EXPECT_EQ(a.header("content-length"), std::to_string(c.to - c.from));
    // A missing header becomes "", so the "lines=1-2" row also proves that a plain 200 carries no
    // Content-Range.
    EXPECT_EQ(a.header("content-range").value_or(""), c.content_range);
    // This holds for the 416 rows too: they keep the clip's type.
    EXPECT_EQ(a.header("content-type"), "audio/mpeg");
  }

  // Traversal in any encoding is refused on the decoded segment.
  for (std::string path : {"/media/..%2F..%2Fetc%2Fpasswd", "/media/..%2f9b1e-77.mp3", "/media/%2E%2E", "/media/a%20b",
                           "/media/a%25b", "/media/%2e%2e%5cx"}) {
    // An encoded slash does not split the path, so the request still reaches the media route, and
    // the id is checked after decoding: "a%25b" becomes "a%b" and is refused for its percent sign.
    SCOPED_TRACE(path);
    auto a = curl(url(path));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "invalid id");
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
  }
  // This body shows that ".." reached the route as written; folded by the client, the request
  // would have been for the page at "/".
  EXPECT_EQ(curl(url("/media/..")).body, "invalid id");
  EXPECT_EQ(curl(url("/media/nope")).body, "media not found");
}

TEST_F(OverlayServer, OtherSitesCannotReachThePlaysOrReadTheClips) {
  const std::string port = std::to_string(run_->port());
  // DNS rebinding: a page whose own name now points at 127.0.0.1 asks with that name.
  for (const std::string path : {"/", "/media/9b1e-77", "/ws"}) {
    SCOPED_TRACE(path);
    auto a = curl("-H 'Host: rebind.attacker.example:" + port + "' " + url(path));
    EXPECT_EQ(a.status, 421);
    // The clip begins with "abcdef", so its absence shows that no clip bytes came along with the
    // refusal.
    EXPECT_EQ(a.body.find("abcdef"), std::string::npos);
  }
  EXPECT_EQ(curl("-H 'Host: localhost:" + port + "' " + url("/")).status, 200);

  // A foreign page's WebSocket is refused and never joins the plays; OBS (no Origin) and the page itself do.
  EXPECT_EQ(test_support::upgrade_status(run_->port(), "http://evil.example"), 403);
  // The host is local but the port is not the server's, which makes it another origin.
  EXPECT_EQ(test_support::upgrade_status(run_->port(), "http://localhost:1"), 403);
  EXPECT_EQ(hub_->subscriber_count(), 0u);
  test_support::BlockingWs obs(run_->port());
  ASSERT_TRUE(eventually([&] { return hub_->subscriber_count() == 1; }));
  // The page's own origin, port included, is accepted: 101 is the switch to WebSocket.
  EXPECT_EQ(test_support::upgrade_status(run_->port(), "http://127.0.0.1:" + port), 101);

  // Clips: readable by the app window, by no other origin.
  struct Case {
    std::string origin;
    std::optional<std::string> allowed;
  } cases[] = {
      {"http://evil.example", std::nullopt},
      {"null", std::nullopt},
      {"wavelark://localhost", "wavelark://localhost"},
      {"wavelark://localhost.evil", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // The preflight and the request itself must agree, or a browser would block one after allowing
    // the other.
    for (const std::string method : {"GET", "OPTIONS"}) {
      auto a = curl("-X " + method + " -H 'Origin: " + c.origin + "' -H 'Range: bytes=0-9' " + url("/media/9b1e-77"));
      EXPECT_EQ(a.header("access-control-allow-origin"), c.allowed) << method;
    }
  }
}

// Keeps `n` sockets open against a port: each holds a WebSocket that stays silent, or the start of a
// request whose headers never finish.
struct Crowd {
  // Declared before the sockets so that it is destroyed after them, as they refer to it. It is
  // never run, because all calls here are blocking ones.
  asio::io_context io;
  std::vector<std::unique_ptr<boost::beast::websocket::stream<asio::ip::tcp::socket>>> sockets;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> slow;
  void websockets(std::uint16_t port, int n) {
    for (int i = 0; i < n; ++i) {
      auto ws = std::make_unique<boost::beast::websocket::stream<asio::ip::tcp::socket>>(io);
      ws->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
      // Blocks until the server has answered and throws if the upgrade is refused, so returning
      // from the loop means all n were accepted.
      ws->handshake("127.0.0.1:" + std::to_string(port), "/ws");
      sockets.push_back(std::move(ws));
    }
  }
  void slow_headers(std::uint16_t port, int n) {
    for (int i = 0; i < n; ++i) {
      auto s = std::make_unique<asio::ip::tcp::socket>(io);
      s->connect({asio::ip::make_address_v4("127.0.0.1"), port});
      boost::system::error_code ec;  // an early one may already have been closed to make room
      // The blank line that ends the headers is left out, so the server keeps waiting for the rest
      // of the request.
      asio::write(*s, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")), ec);
      slow.push_back(std::move(s));
    }
  }
};

TEST_F(OverlayServer, IdleSocketsAndSlowClientsCannotLockOutOBS) {
  Crowd crowd;
  crowd.websockets(run_->port(), 300);
  crowd.slow_headers(run_->port(), 300);
  // Only the WebSockets count as subscribers; the 300 unfinished requests never get as far as a
  // route.
  ASSERT_TRUE(eventually([&] { return hub_->subscriber_count() == 300; }));

  // With all of them held, OBS's page, a clip's range and a newly opened page's plays all get through.
  const auto t0 = std::chrono::steady_clock::now();
  auto page = curl(url("/"));
  auto range = curl("-H 'Range: bytes=100-199' " + url("/media/9b1e-77"));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, std::string(overlay_page_html()));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, content_.substr(100, 100));
  // The time is recorded in the test report and not asserted, so a slow machine does not fail the
  // test.
  RecordProperty("page_and_range_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  test_support::BlockingWs fresh(run_->port());
  // Publishing before this count is reached could miss the new page, which would then wait for a
  // play that is not repeated.
  ASSERT_TRUE(eventually([&] { return hub_->subscriber_count() == 301; }));
  OverlayPlayEvent e;
  e.id = "9b1e-77";
  e.name = "Airhorn";
  e.media_type = "audio";
  e.url = "/media/9b1e-77.mp3";
  hub_->publish(e);
  auto got = fresh.read();
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find("\"id\":\"9b1e-77\""), std::string::npos) << *got;
  EXPECT_EQ(crowd.sockets.size(), 300u);  // still held: nothing above waited for them to go
}

// Upgrades a raw socket to a WebSocket on "/ws"; the answer's head.
std::string upgrade_to_ws(asio::ip::tcp::socket& s) {
  asio::write(
      s, asio::buffer(std::string("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")));
  std::string head;
  // read_until may take in bytes beyond the blank line; it returns the position just after it, and
  // the cut below drops the rest.
  auto end = asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n");
  return head.substr(0, end);
}

// A client's (masked) binary frame header announcing `length` bytes.
std::string frame_header(std::uint64_t length) {
  // 0x82 is a final binary frame. In the second byte 0x80 marks the payload as masked, and 127
  // says that the length follows in 8 bytes.
  std::string frame = {static_cast<char>(0x82), static_cast<char>(0x80 | 127)};
  // Most significant byte first, as the protocol requires: 1 << 20 is sent as 00 00 00 00 00 10 00
  // 00.
  for (int b = 7; b >= 0; --b) frame += static_cast<char>((length >> (8 * b)) & 0xff);
  // The last 4 of the header's 14 bytes are the mask key. Whatever is sent next counts as masked
  // payload, so callers can send plain filler.
  return frame + std::string("\x01\x02\x03\x04", 4);
}

long current_rss_kib() {
  // Linux only. stol skips the blanks after the label and stops before the unit; -1 means that the
  // line was not found.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST_F(OverlayServer, OversizedMessagesCloseOnlyTheirOwnSocketAndCostNoMemory) {
  test_support::BlockingWs page(run_->port());
  ASSERT_TRUE(eventually([&] { return hub_->subscriber_count() == 1; }));

  // A 1 MiB message: refused with 1009 as soon as its frame header is in.
  {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), run_->port()});
    const std::string head = upgrade_to_ws(s);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
    // Only 1000 of the announced 1048576 bytes are sent, so a server that waited for the whole
    // message would never answer.
    asio::write(s, asio::buffer(frame_header(1 << 20) + std::string(1000, 'm')));
    std::string got;
    boost::system::error_code ec;
    // Four bytes are enough: two of frame header and two of close code.
    asio::read(s, asio::dynamic_buffer(got), asio::transfer_at_least(4), ec);
    ASSERT_GE(got.size(), 4u) << ec.message();
    EXPECT_EQ(static_cast<unsigned char>(got[0]), 0x88) << "a close frame";
    // The code is big-endian: 0x03 and 0xF1 give 768 + 241 = 1009. Without the unsigned casts 0xF1
    // could turn negative and spoil the result.
    EXPECT_EQ((static_cast<unsigned char>(got[2]) << 8) | static_cast<unsigned char>(got[3]), 1009);
  }

  // Forty sockets each announcing a 15 MiB message and sending its first MiB, then holding: the server
  // keeps none of it.
  const std::string payload(1 << 20, 'p');
  // Read after payload has been built, so the test's own 1 MiB is not counted as growth.
  const long before = current_rss_kib();
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
  for (int i = 0; i < 40; ++i) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->connect({asio::ip::make_address_v4("127.0.0.1"), run_->port()});
    const std::string head = upgrade_to_ws(*s);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
    boost::system::error_code ec;
    // Errors are ignored because the server may close the socket while the payload is still being
    // written.
    asio::write(*s, asio::buffer(frame_header(15ull << 20)), ec);
    asio::write(*s, asio::buffer(payload), ec);
    // The sockets stay open until after the second reading, so memory held per connection would
    // still show.
    held.push_back(std::move(s));
  }
  const long after = current_rss_kib();
  // The sockets send about 40 MiB in total, so keeping even a quarter of it would exceed this 8
  // MiB limit.
  EXPECT_LT(after - before, 8 * 1024) << "memory grew from " << before << " KiB to " << after << " KiB";

  // The page that behaved is still connected and gets its plays.
  OverlayPlayEvent e;
  e.id = "9b1e-77";
  e.name = "Airhorn";
  e.media_type = "audio";
  hub_->publish(e);
  auto got = page.read();
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find("Airhorn"), std::string::npos);
}

long peak_rss_kib() {
  // VmHWM is the highest resident size so far and does not fall when memory is freed, so a short
  // spike above the earlier mark still shows at the second reading.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

TEST_F(OverlayServer, LargeFilesAreStreamedWithFlatMemory) {
  // 2147483648 is one more than a signed 32-bit integer can hold, so a size or offset squeezed
  // into one would show up here.
  constexpr std::uint64_t k2G = 2ull << 30;
  {
    int fd = ::open((dir_ / "big.mp4").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(k2G)), 0);  // sparse: no disk, all zeros
    const char tail[] = "END!";
    // Four bytes, without the string's closing zero, placed so that they end exactly at the end of
    // the file.
    ASSERT_EQ(::pwrite(fd, tail, 4, static_cast<off_t>(k2G - 4)), 4);
    ::close(fd);
  }
  const long before = peak_rss_kib();
  // The whole file: curl counts what arrived.
  auto a = curl("-D - -o /dev/null -w 'BYTES=%{size_download}' " + url("/media/big.mp4"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-length"), std::to_string(k2G));
  // The body goes to /dev/null, so curl's own count takes the place of comparing 2 GiB in memory.
  EXPECT_NE(a.body.find("BYTES=" + std::to_string(k2G)), std::string::npos) << a.body;
  const long after = peak_rss_kib();
  // The limit is 64 MiB, one thirty-second of the file, so holding the file in memory would fail.
  EXPECT_LT(after - before, 64 * 1024) << "peak memory grew from " << before << " KiB to " << after << " KiB";

  // Offsets past 4 GiB's lower half and the last bytes read right.
  auto tail = curl("-H 'Range: bytes=-4' " + url("/media/big"));
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "END!");
  // In numbers: bytes 2147483644-2147483647/2147483648.
  EXPECT_EQ(tail.header("content-range"),
            "bytes " + std::to_string(k2G - 4) + "-" + std::to_string(k2G - 1) + "/" + std::to_string(k2G));
}

// The listening socket is on 127.0.0.1 only (never 0.0.0.0 or another interface).
TEST_F(OverlayServer, ListensOnLoopbackOnly) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[16];
  // The kernel prints ports as four upper-case hex digits, so 8080 would be ":1F90". The colon
  // ties the match to the whole port field.
  std::snprintf(want, sizeof want, ":%04X", run_->port());
  std::vector<std::string> local;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string sl, addr, rem, st;
    ss >> sl >> addr >> rem >> st;
    // State 0A is LISTEN, which leaves out the connections themselves. The first 8 characters of
    // the field are the address in hex. The table's heading line fails the state test.
    if (st == "0A" && addr.ends_with(want)) local.push_back(addr.substr(0, 8));
  }
  // One listening socket per accepting thread, every one of them on 127.0.0.1 (little-endian) only.
  ASSERT_FALSE(local.empty());
  for (const auto& addr : local) EXPECT_EQ(addr, "0100007F");
}

TEST(OverlayServerStart, ATakenPortIsOneLineOnStderr) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and the acceptor holds it to the end of the test, so
  // both start attempts below find it taken.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  auto hub = std::make_shared<OverlayHub>("/nonexistent", port);

  auto result = boost::asio::co_spawn(io, start_server(hub, io), boost::asio::use_future);
  // The coroutine runs inside this call, which returns once it has finished; get() before it would
  // wait forever on this single thread.
  io.run();
  auto st = result.get();
  // Must stop the test on failure, because error() may be read only when there is no value.
  ASSERT_FALSE(st.has_value());
  const std::string expected =
      "Overlay server bind failed on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(EADDRINUSE);
  EXPECT_EQ(st.error(), expected);
  // The front end learns it too: whatever answers at that address is another program's page.
  EXPECT_EQ(hub->failure(), "The OBS overlay is not running: another program is already using port " +
                                std::to_string(port) + ". Close that program, then restart Wavelark.");
  // Any port and text can be passed, as nothing is opened here: a reason other than a taken port
  // is quoted in the message.
  EXPECT_EQ(bind_failure_reason(80, std::strerror(EACCES)),
            std::string("The OBS overlay is not running: port 80 could not be opened (") + std::strerror(EACCES) +
                "). Restart Wavelark to try again.");

  // A context that has run out of work stays stopped, and without this the second run() would
  // return at once and leave the new start undone.
  io.restart();
  ::testing::internal::CaptureStderr();
  spawn_server(hub, io);
  io.run();
  // The same text as above with a prefix, and nothing else: the comparison covers all that was
  // written to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "overlay server: " + expected + "\n");
}

}  // namespace
}  // namespace wavelark::overlay

// The overlay server over real loopback connections: curl for routes, statuses, headers and bodies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <regex>

#include "curl.hpp"
#include "net/server_fixture.hpp"
#include "overlay/overlay_server.hpp"
#include "support/temp_home.hpp"

namespace wavelark::overlay {
namespace {

using testing::curl;

class OverlayServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    std::filesystem::create_directories(dir_);
    std::string bytes(1000, '\0');
    for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir_ / "9b1e-77.mp3", std::ios::binary) << bytes;
    content_ = bytes;
    hub_ = std::make_shared<OverlayHub>(dir_, 0);
    run_ = std::make_unique<testing::ServerRunner>(overlay_routes(hub_));
  }
  std::string url(const std::string& path) { return "'http://127.0.0.1:" + std::to_string(run_->port()) + path + "'"; }

  testing::TempHome home_;
  std::filesystem::path dir_;
  std::string content_;
  std::shared_ptr<OverlayHub> hub_;
  std::unique_ptr<testing::ServerRunner> run_;
};

TEST_F(OverlayServer, PageRoutesAndFrameworkAnswers) {
  auto page = curl("-H 'Origin: https://somewhere.test' " + url("/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("access-control-allow-origin"), "*");
  EXPECT_EQ(page.body, std::string(overlay_page_html()));
  EXPECT_NE(page.body.find("<title>Wavelark Overlay</title>"), std::string::npos);
  // Self-contained: no script or style sheet is fetched from anywhere.
  EXPECT_FALSE(std::regex_search(page.body, std::regex(R"(<(script|link)[^>]*(src|href)=)", std::regex::icase)));

  struct Case {
    std::string args;
    int status;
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
    EXPECT_EQ(a.header("access-control-allow-origin"), "*");
    if (c.status == 404 || c.status == 405 || c.args.starts_with("-I")) {
      EXPECT_EQ(a.body, "");
    }
    if (!c.header.empty()) EXPECT_EQ(a.header(c.header), c.value);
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
    EXPECT_EQ(a.header("content-range").value_or(""), c.content_range);
    EXPECT_EQ(a.header("content-type"), "audio/mpeg");
  }

  // Traversal in any encoding is refused on the decoded segment.
  for (std::string path : {"/media/..%2F..%2Fetc%2Fpasswd", "/media/..%2f9b1e-77.mp3", "/media/%2E%2E",
                           "/media/a%20b", "/media/a%25b", "/media/%2e%2e%5cx"}) {
    SCOPED_TRACE(path);
    auto a = curl(url(path));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "invalid id");
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(curl(url("/media/..")).body, "invalid id");
  EXPECT_EQ(curl(url("/media/nope")).body, "media not found");
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

TEST_F(OverlayServer, LargeFilesAreStreamedWithFlatMemory) {
  constexpr std::uint64_t k2G = 2ull << 30;
  {
    int fd = ::open((dir_ / "big.mp4").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(k2G)), 0);  // sparse: no disk, all zeros
    const char tail[] = "END!";
    ASSERT_EQ(::pwrite(fd, tail, 4, static_cast<off_t>(k2G - 4)), 4);
    ::close(fd);
  }
  const long before = peak_rss_kib();
  // The whole file: curl counts what arrived.
  auto a = curl("-D - -o /dev/null -w 'BYTES=%{size_download}' " + url("/media/big.mp4"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-length"), std::to_string(k2G));
  EXPECT_NE(a.body.find("BYTES=" + std::to_string(k2G)), std::string::npos) << a.body;
  const long after = peak_rss_kib();
  EXPECT_LT(after - before, 64 * 1024) << "peak memory grew from " << before << " KiB to " << after << " KiB";

  // Offsets past 4 GiB's lower half and the last bytes read right.
  auto tail = curl("-H 'Range: bytes=-4' " + url("/media/big"));
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "END!");
  EXPECT_EQ(tail.header("content-range"), "bytes " + std::to_string(k2G - 4) + "-" + std::to_string(k2G - 1) + "/" +
                                              std::to_string(k2G));
}

// The listening socket is on 127.0.0.1 only (never 0.0.0.0 or another interface).
TEST_F(OverlayServer, ListensOnLoopbackOnly) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", run_->port());
  std::vector<std::string> local;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string sl, addr, rem, st;
    ss >> sl >> addr >> rem >> st;
    if (st == "0A" && addr.ends_with(want)) local.push_back(addr.substr(0, 8));
  }
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0], "0100007F");  // 127.0.0.1, little-endian
}

TEST(OverlayServerStart, ATakenPortIsOneLineOnStderr) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  auto hub = std::make_shared<OverlayHub>("/nonexistent", port);

  auto result = boost::asio::co_spawn(io, start_server(hub, io), boost::asio::use_future);
  io.run();
  auto st = result.get();
  ASSERT_FALSE(st.has_value());
  const std::string expected =
      "Overlay server bind failed on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(EADDRINUSE);
  EXPECT_EQ(st.error(), expected);
  // The front end learns it too: whatever answers at that address is another program's page.
  EXPECT_EQ(hub->failure(), "The OBS overlay is not running: another program is already using port " +
                                std::to_string(port) + ". Close that program, then restart Wavelark.");
  EXPECT_EQ(bind_failure_reason(80, std::strerror(EACCES)),
            std::string("The OBS overlay is not running: port 80 could not be opened (") + std::strerror(EACCES) +
                "). Restart Wavelark to try again.");

  io.restart();
  ::testing::internal::CaptureStderr();
  spawn_server(hub, io);
  io.run();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "overlay server: " + expected + "\n");
}

}  // namespace
}  // namespace wavelark::overlay

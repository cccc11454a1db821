// Overlay server benchmarks.
//   (no arguments)            publish-to-last-page latency: one play fanned out to 50 WebSocket pages on
//                             loopback; the time is from publish until the 50th page has the frame.
//   --serve DIR [THREADS]     runs the overlay server on a free loopback port over the media folder DIR,
//                             prints "PORT <n>" and serves until stdin closes (bench/overlay_media.sh
//                             drives it with wrk against nginx).
#include <benchmark/benchmark.h>

#include <cstdio>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlay/overlay_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace wavelark;

// The server on its own io_context and threads.
struct Server {
  // Port 0 lets the system pick a free port, which callers read back through server->port(). The
  // work guard keeps io.run() from returning while nothing is pending. A failed bind throws before
  // any thread exists, so nothing has to be joined.
  explicit Server(std::shared_ptr<overlay::OverlayHub> hub, unsigned threads) : guard(asio::make_work_guard(io)) {
    net::ServerOptions options = overlay::server_options(0);
    options.max_connections = 1024;
    options.listeners = threads;
    auto s = net::HttpServer::bind(io, overlay::overlay_routes(std::move(hub)), options);
    if (!s) throw std::runtime_error("bind: " + s.error());
    server = *s;
    // The coroutine's lambda captures this copy, so the server object lives at least as long as
    // its accept loop, whatever happens to the member.
    auto srv = server;
    asio::co_spawn(
        io,
        [srv]() -> asio::awaitable<void> {
          // A server that stops accepting mid-run would otherwise only show as refused connections.
          if (auto served = co_await srv->serve(); !served)
            std::fprintf(stderr, "overlay server stopped: %s\n", served.error().c_str());
        },
        asio::detached);
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this] { io.run(); });
  }
  // io.stop() makes run() return even with connections still open, so the joins cannot wait on a
  // client. The threads must be joined here: destroying a joinable std::thread ends the process.
  ~Server() {
    server->stop();
    guard.reset();
    io.stop();
    for (auto& t : pool) t.join();
  }
  // Declared first and so destroyed last: the guard and the server refer to it.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::shared_ptr<net::HttpServer> server;
  std::vector<std::thread> pool;
};

// Pages that count every frame they get.
struct Pages {
  // Connecting and shaking hands are blocking calls made on the constructing thread, before the
  // pool runs, so the server must already be accepting on its own threads.
  Pages(std::uint16_t port, int n) : guard(asio::make_work_guard(io)) {
    for (int i = 0; i < n; ++i) {
      auto ws = std::make_unique<beast::websocket::stream<asio::ip::tcp::socket>>(io);
      ws->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
      ws->handshake("127.0.0.1", "/ws");
      pages.push_back(std::move(ws));
      buffers.emplace_back();
    }
    // Reads start only once both vectors are full. A pending read holds a reference to its buffer,
    // and a later emplace_back could move the buffers away from under it.
    for (std::size_t i = 0; i < pages.size(); ++i) read(i);
    for (int i = 0; i < 2; ++i) pool.emplace_back([this] { io.run(); });
  }
  // Closing the sockets makes the pending reads complete with an error, and read() then starts no
  // new one. With the guard gone as well, io runs out of work and both threads return by
  // themselves.
  ~Pages() {
    asio::post(io, [this] {
      for (auto& p : pages) {
        boost::system::error_code ec;
        p->next_layer().close(ec);
      }
    });
    guard.reset();
    for (auto& t : pool) t.join();
  }
  // Keeps one read outstanding per page: the handler empties the buffer, counts the frame and
  // starts the next read. An error ends that page's chain without counting.
  void read(std::size_t i) {
    pages[i]->async_read(buffers[i], [this, i](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      buffers[i].consume(buffers[i].size());
      {
        // The count changes under the mutex wait_for checks it with, so a frame cannot slip in
        // between that check and the sleep and leave the waiter without its wake-up.
        std::lock_guard lock(mu);
        ++received;
      }
      cv.notify_all();
      read(i);
    });
  }
  // total is counted since the pages were opened, not since the last call.
  void wait_for(long total) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return received >= total; });
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::unique_ptr<beast::websocket::stream<asio::ip::tcp::socket>>> pages;
  std::vector<beast::flat_buffer> buffers;
  std::vector<std::thread> pool;
  std::mutex mu;
  std::condition_variable cv;
  // Frames received by all pages together; guarded by mu and not reset between iterations.
  long received = 0;
};

void BM_PublishToFiftiethPage(benchmark::State& state) {
  constexpr int kPages = 50;
  auto hub = std::make_shared<overlay::OverlayHub>("/nonexistent", 0);
  Server server(hub, 4);
  // Declared after the server, so the pages are closed first. A finished handshake does not yet
  // show that the hub has the subscriber, hence the wait for its count before the first publish.
  Pages pages(server.server->port(), kPages);
  while (hub->subscriber_count() < kPages) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  overlay::OverlayPlayEvent e;
  e.id = "3f6c1a52-bench";
  e.name = "Airhorn";
  e.media_type = "sound";
  e.url = "/media/3f6c1a52-bench.mp3";
  long expected = 0;
  double worst = 0;
  for (auto _ : state) {
    // The target grows by 50 per publish: 50, 100, 150, up to 100,000 after the 2,000 iterations.
    expected += kPages;
    const auto t0 = std::chrono::steady_clock::now();
    hub->publish(e);
    pages.wait_for(expected);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    worst = std::max(worst, took.count());
    // The benchmark uses manual time, so this value is what gets reported, in seconds.
    state.SetIterationTime(took.count());
  }
  // Seconds to microseconds: a worst case of 0.0004 becomes 400.
  state.counters["worst_us"] = worst * 1e6;
}
BENCHMARK(BM_PublishToFiftiethPage)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

int serve(const char* dir, unsigned threads) {
  auto hub = std::make_shared<overlay::OverlayHub>(dir, 0);
  Server server(hub, threads);
  // std::endl flushes, so a script reading through a pipe gets the port at once rather than when
  // the buffer fills.
  std::cout << "PORT " << server.server->port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a DIR after it, --serve falls through to the benchmarks. THREADS defaults to 2.
  if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0)
    return serve(argv[2], argc >= 4 ? static_cast<unsigned>(std::stoul(argv[3])) : 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

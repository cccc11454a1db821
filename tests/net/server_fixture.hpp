#pragma once
// Runs a net::HttpServer on a free loopback port with its own io_context and threads; a blocking
// WebSocket client for talking to it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "net/http_server.hpp"

namespace wavelark::test_support {

class ServerRunner {
 public:
  ServerRunner(std::vector<net::Route> routes, net::ServerOptions options = {}, unsigned threads = 2) {
    auto s = net::HttpServer::bind(io_, std::move(routes), options);
    if (!s) throw std::runtime_error("bind: " + s.error());
    server_ = *s;
    auto srv = server_;
    auto task = [srv]() -> boost::asio::awaitable<Status> { co_return co_await srv->serve(); };
    done_ = boost::asio::co_spawn(io_, task, boost::asio::use_future);
    for (unsigned i = 0; i < threads; ++i) pool_.emplace_back([this] { io_.run(); });
  }
  ~ServerRunner() {
    server_->stop();
    if (done_.valid()) done_.wait_for(std::chrono::seconds(5));
    io_.stop();
    for (auto& t : pool_) t.join();
  }
  std::uint16_t port() const { return server_->port(); }
  net::HttpServer& server() { return *server_; }
  boost::asio::io_context& io() { return io_; }
  std::future<Status>& done() { return done_; }

 private:
  boost::asio::io_context io_;
  std::shared_ptr<net::HttpServer> server_;
  std::future<Status> done_;
  std::vector<std::thread> pool_;
};

// A blocking WebSocket client: its own io_context on its own thread, so a read can time out without
// breaking the connection (a read still under way when the time is up is picked up by the next call).
class BlockingWs {
 public:
  explicit BlockingWs(std::uint16_t port, const std::string& path = "/ws")
      : guard_(boost::asio::make_work_guard(io_)), ws_(io_) {
    ws_.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~BlockingWs() {
    boost::asio::post(io_, [this] {
      boost::system::error_code ec;
      ws_.next_layer().close(ec);
    });
    guard_.reset();
    thread_.join();
  }
  void set_read_timeout(std::chrono::milliseconds ms) { timeout_ = ms; }

  // The next message; std::nullopt when the stream ended or the time-out passed.
  std::optional<std::string> read() {
    std::unique_lock lock(mu_);
    if (got_.empty() && !reading_ && !ended_) {
      reading_ = true;
      boost::asio::post(io_, [this] { start_read(); });
    }
    if (!cv_.wait_for(lock, timeout_, [&] { return !got_.empty() || (ended_ && !reading_); })) return std::nullopt;
    if (got_.empty()) return std::nullopt;
    auto m = std::move(got_.front());
    got_.pop_front();
    return m;
  }
  void send(const std::string& text) {
    auto keep = std::make_shared<std::string>(text);
    run([this, keep](auto done) {
      ws_.async_write(boost::asio::buffer(*keep), [keep, done](auto ec, auto) { done(ec); });
    });
  }
  void ping() {
    run([this](auto done) { ws_.async_ping({}, done); });
  }
  void close() {
    run([this](auto done) { ws_.async_close(boost::beast::websocket::close_code::normal, done); });
  }

 private:
  // Starts `op` on the client's thread and waits (bounded) for it to finish.
  template <class Op>
  void run(Op op) {
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future();
    boost::asio::post(io_, [op, p]() mutable { op([p](boost::system::error_code) { p->set_value(); }); });
    f.wait_for(std::chrono::seconds(10));
  }
  void start_read() {
    ws_.async_read(buf_, [this](boost::system::error_code ec, std::size_t) {
      std::lock_guard lock(mu_);
      reading_ = false;
      if (ec) {
        ended_ = true;
      } else {
        got_.push_back(boost::beast::buffers_to_string(buf_.data()));
        buf_.consume(buf_.size());
      }
      cv_.notify_all();
    });
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::thread thread_;
  std::chrono::milliseconds timeout_{10'000};
  boost::beast::flat_buffer buf_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> got_;
  bool reading_ = false;
  bool ended_ = false;
};

// The status a WebSocket upgrade to "/ws" gets: 101 when accepted. An empty `origin` sends none.
inline int upgrade_status(std::uint16_t port, const std::string& origin = "", std::string host = "") {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  if (!origin.empty())
    ws.set_option(boost::beast::websocket::stream_base::decorator(
        [origin](boost::beast::websocket::request_type& req) { req.set(boost::beast::http::field::origin, origin); }));
  boost::beast::websocket::response_type res;
  boost::system::error_code ec;
  ws.handshake(res, host.empty() ? "127.0.0.1:" + std::to_string(port) : host, "/ws", ec);
  return static_cast<int>(res.result_int());
}

}  // namespace wavelark::test_support

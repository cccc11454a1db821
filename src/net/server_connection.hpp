#pragma once
// The server's side of one plain HTTP connection: its socket, its time limit and its place in the
// eviction order. Internal to the server (http_server.cpp, response_writer.cpp).
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "net/http_server.hpp"

namespace wavelark::net::detail {

// What the server can do to any connection it holds, from any thread.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close_now() = 0;
  // Whether it missed its time limit (a WebSocket keeps its own time and never does).
  virtual bool overdue(std::chrono::steady_clock::time_point) const { return false; }
  // The steady-clock tick since which it waits for a request's headers; 0 when it is doing something else.
  virtual std::int64_t waiting_since() const { return 0; }
  // Closes it if it still waits (checked atomically against its reading the headers); false when it
  // stopped waiting in the meantime.
  virtual bool evict_if_waiting(std::int64_t) { return false; }
};

// Its time limit is a deadline that the server's sweeper looks at now and then, rather than a timer armed
// and cancelled around every read and write (or one per connection): setting up a connection stays cheap.
// Everything but close_now(), overdue() and eviction runs on its strand.
class HttpConnection final : public Closable, public std::enable_shared_from_this<HttpConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  HttpConnection(boost::asio::ip::tcp::socket s, std::chrono::milliseconds op_limit)
      : socket(std::move(s)), op_limit_(op_limit) {}

  // A read or write that must be done within the operation limit.
  void begin_op() { due_by(Clock::now() + op_limit_); }
  void end_op() { deadline_.store(kNever, std::memory_order_relaxed); }
  void due_by(Clock::time_point t) { deadline_.store(t.time_since_epoch().count(), std::memory_order_relaxed); }
  bool overdue(Clock::time_point now) const override {
    return now.time_since_epoch().count() >= deadline_.load(std::memory_order_relaxed);
  }

  // Waiting for a request's headers: evictable from now (or from `since`) until stop_waiting().
  void start_waiting(Clock::time_point since) { waiting_.store(since.time_since_epoch().count() | 1); }
  // False when the connection was evicted meanwhile: it must end.
  bool stop_waiting() {
    auto v = waiting_.load();
    while (v != kEvicted && !waiting_.compare_exchange_weak(v, 0)) {
    }
    return v != kEvicted;
  }

  std::int64_t waiting_since() const override {
    auto v = waiting_.load();
    return v == kEvicted ? 0 : v;
  }
  bool evict_if_waiting(std::int64_t since) override {
    if (since == 0 || !waiting_.compare_exchange_strong(since, kEvicted)) return false;
    close_now();
    return true;
  }

  // Turns Nagle's algorithm off, once: needed only where an answer goes out in more than one write or a
  // connection is kept alive, so a connection used once is spared the call.
  void no_delay() {
    if (no_delay_) return;
    no_delay_ = true;
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  }

  void close_now() override {
    auto self = shared_from_this();
    boost::asio::post(socket.get_executor(), [self] { self->finish(); });
  }
  void finish() {
    closed = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    if (auto ws = became.lock()) ws->close();  // a stop that raced with the upgrade still reaches it
  }

  boost::asio::ip::tcp::socket socket;
  bool closed = false;
  std::weak_ptr<ServerWebSocket> became;

 private:
  static constexpr std::int64_t kEvicted = -1;
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();
  std::chrono::milliseconds op_limit_;
  bool no_delay_ = false;
  std::atomic<Clock::rep> deadline_{kNever};
  std::atomic<std::int64_t> waiting_{0};
};

}  // namespace wavelark::net::detail

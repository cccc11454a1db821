#pragma once
// The server's side of one plain HTTP connection: its socket, its time limit and its place in the
// eviction order. Internal to the server (http_server.cpp, response_writer.cpp).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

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
// It has no strand: its session is one chain of operations. Everything but close_now(), overdue() and
// eviction runs in that chain; close_now() shuts the socket down under the connection's own lock, which
// ends whatever operation is pending, and the session closes the socket itself.
class HttpConnection final : public Closable {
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

  // From any thread. The descriptor is only touched while the session has not closed or handed it on, so
  // a number the system has since given to another connection is never shut down.
  void close_now() override {
    std::shared_ptr<ServerWebSocket> ws;
    {
      std::lock_guard lock(mu_);
      closing_.store(true, std::memory_order_relaxed);
      if (owns_fd_) ::shutdown(socket.native_handle(), SHUT_RDWR);
      ws = became_.lock();
    }
    if (ws) ws->close();  // a stop that raced with the upgrade still reaches it
  }
  bool closing() const { return closing_.load(std::memory_order_relaxed); }

  // The session's end: closes the socket (if it still has it).
  void finish() {
    std::lock_guard lock(mu_);
    owns_fd_ = false;
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  // Hands the open socket on to a new socket object on `executor` (an upgrade to a WebSocket); none when
  // the connection was closed first.
  std::optional<boost::asio::ip::tcp::socket> move_to(const boost::asio::any_io_executor& executor) {
    std::lock_guard lock(mu_);
    if (!owns_fd_ || closing()) return std::nullopt;
    boost::system::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return std::nullopt;
    const auto fd = socket.release(ec);
    if (ec) return std::nullopt;
    owns_fd_ = false;
    boost::asio::ip::tcp::socket moved(executor);
    moved.assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return std::nullopt;
    }
    return moved;
  }

  // After move_to: the WebSocket the connection became, so that close_now() reaches it.
  void became_websocket(const std::shared_ptr<ServerWebSocket>& ws) {
    bool closed = false;
    {
      std::lock_guard lock(mu_);
      became_ = ws;
      closed = closing();
    }
    if (closed) ws->close();
  }

  boost::asio::ip::tcp::socket socket;

 private:
  static constexpr std::int64_t kEvicted = -1;
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();
  std::chrono::milliseconds op_limit_;
  bool no_delay_ = false;
  std::atomic<Clock::rep> deadline_{kNever};
  std::atomic<std::int64_t> waiting_{0};
  std::mutex mu_;  // this connection's only: between close_now() and the session's end or hand-over
  bool owns_fd_ = true;
  std::weak_ptr<ServerWebSocket> became_;
  std::atomic<bool> closing_{false};
};

}  // namespace wavelark::net::detail

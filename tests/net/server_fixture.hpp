#pragma once
// Runs a net::HttpServer on a free loopback port with its own io_context and threads; a blocking
// WebSocket client for talking to it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "net/http_server.hpp"

namespace wavelark::testing {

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

// A blocking WebSocket client on its own io_context.
class BlockingWs {
 public:
  explicit BlockingWs(std::uint16_t port, const std::string& path = "/ws") : ws_(io_) {
    auto& sock = ws_.next_layer();
    sock.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
  }
  // Bounds how long read() may block, through the socket's receive time-out.
  void set_read_timeout(std::chrono::milliseconds ms) {
    timeval tv{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // The next message, or std::nullopt when the stream ended or the time-out passed.
  std::optional<std::string> read() {
    boost::beast::flat_buffer buf;
    boost::system::error_code ec;
    ws_.read(buf, ec);
    if (ec) return std::nullopt;
    return boost::beast::buffers_to_string(buf.data());
  }
  void send(const std::string& text) { ws_.write(boost::asio::buffer(text)); }
  void close() {
    boost::system::error_code ec;
    ws_.close(boost::beast::websocket::close_code::normal, ec);
  }
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& stream() { return ws_; }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

}  // namespace wavelark::testing

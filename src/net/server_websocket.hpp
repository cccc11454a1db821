#pragma once
// The server's side of one upgraded connection: the ServerWebSocket that route handlers see. Internal to
// the server.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <optional>
#include <string>

#include "net/http_server.hpp"
#include "net/server_connection.hpp"
#include "net/writer_gate.hpp"

namespace wavelark::net::detail {

class WsConnection final : public ServerWebSocket, public Closable, public std::enable_shared_from_this<WsConnection> {
 public:
  explicit WsConnection(boost::asio::ip::tcp::socket socket);

  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws() { return ws_; }
  // The connection's strand: its socket's executor.
  const boost::asio::any_io_executor& executor() const { return strand_; }

  // Callers on the connection's own strand (the usual case: the route's handler and what it spawns there)
  // go straight to the operation; others hop onto the strand first.
  boost::asio::awaitable<Result<std::optional<std::string>>> read() override;
  boost::asio::awaitable<Status> send_text(std::string text) override;
  void close() override;
  void close_now() override { close(); }

 private:
  bool on_strand() const;
  void close_on_strand();
  boost::asio::awaitable<Result<std::optional<std::string>>> do_read();
  boost::asio::awaitable<Status> do_write(const std::string& data);

  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::asio::any_io_executor strand_;  // the connection's strand, from the accepted socket
  boost::asio::steady_timer gate_;
  WriterGate writer_{gate_};
  bool closed_ = false;
};

}  // namespace wavelark::net::detail

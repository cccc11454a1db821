/*
 * Runs the reads, writes and closing of one WebSocket on its strand, where closed_ and the stream
 * need no lock. Reading and sending hold a reference to the object while they run, so a shared_ptr
 * must own it, and they hop onto the strand when called from elsewhere. Closing sets closed_,
 * shuts the socket to end a pending read or write, and cancels the gate timer.
 */
#include "net/server_websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace wavelark::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

WsConnection::WsConnection(tcp::socket socket) : ws_(std::move(socket)), strand_(ws_.get_executor()), gate_(strand_) {
  gate_.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<Result<std::optional<std::string>>> WsConnection::read() {
  auto self = shared_from_this();
  if (on_strand()) co_return co_await self->do_read();
  auto op = [self]() -> asio::awaitable<Result<std::optional<std::string>>> { co_return co_await self->do_read(); };
  co_return co_await asio::co_spawn(strand_, op, asio::use_awaitable);
}

asio::awaitable<Status> WsConnection::send_text(std::string text) {
  auto self = shared_from_this();
  if (on_strand()) co_return co_await self->do_write(text);
  // do_write() takes the text by reference, so the lambda owns it until the write is over.
  auto op = [self, data = std::move(text)]() -> asio::awaitable<Status> { co_return co_await self->do_write(data); };
  co_return co_await asio::co_spawn(strand_, op, asio::use_awaitable);
}

void WsConnection::close() {
  auto self = shared_from_this();
  asio::post(strand_, [self] { self->close_on_strand(); });
}

bool WsConnection::on_strand() const {
  // target() is null when the executor wraps another type; callers then take the hop, which costs
  // more but gives the same result.
  const auto* s = strand_.target<asio::strand<asio::io_context::executor_type>>();
  return s && s->running_in_this_thread();
}

void WsConnection::close_on_strand() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  ws_.next_layer().close(ignored);
  gate_.cancel();
}

asio::awaitable<Result<std::optional<std::string>>> WsConnection::do_read() {
  if (closed_) co_return std::nullopt;
  boost::system::error_code ec;
  beast::flat_buffer buffer;
  co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    // An end from either side is an empty result, not an error: a close by the peer, a dropped
    // connection, or close_on_strand() aborting the read.
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || closed_)
      co_return std::nullopt;
    co_return fail(ec.message());
  }
  co_return beast::buffers_to_string(buffer.data());
}

asio::awaitable<Status> WsConnection::do_write(const std::string& data) {
  co_await writer_.wait_turn(closed_);
  // The connection may have closed while this writer waited for its turn.
  if (closed_) co_return fail("connection closed");
  boost::system::error_code ec;
  {
    const auto turn = writer_.take();
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return fail(ec.message());
  co_return Status{};
}

}  // namespace wavelark::net::detail

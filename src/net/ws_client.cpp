#include "net/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>

#include "net/tls_connect.hpp"
#include "net/url.hpp"
#include "net/writer_gate.hpp"

namespace wavelark::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

using Strand = asio::strand<asio::any_io_executor>;
constexpr std::size_t kMaxQueued = 64;  // frames read ahead of the caller

// The connection itself; its background reader keeps it alive, so callers hold it through Handle,
// whose end closes the connection.
class WssClient final : public WsClient, public std::enable_shared_from_this<WssClient> {
 public:
  WssClient(Strand strand, std::shared_ptr<asio::ssl::context> ctx, WsOptions options)
      : strand_(strand), ctx_(std::move(ctx)), ws_(strand, *ctx_), gate_(strand), options_(options) {
    gate_.expires_at(asio::steady_timer::time_point::max());
  }

  websocket::stream<TlsStream>& ws() { return ws_; }

  // Called once the handshake is done: reports control frames and starts the background reader.
  void start() {
    ws_.read_message_max(0);  // no limit of Beast's own: read_loop counts
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(5);  // also bounds the closing handshake
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    std::weak_ptr<WssClient> weak = shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self || kind == websocket::frame_type::close) return;
      // Beast answers pings inside one read, however many come: a server pinging a caller that is not
      // reading must not grow the queue without end. With the queue full there are signs of life
      // enough waiting; the pong still goes out.
      if (self->queue_.size() >= kMaxQueued) return;
      self->push(WsFrame{kind == websocket::frame_type::ping ? WsFrame::Kind::ping : WsFrame::Kind::pong,
                         std::string(payload)});
    });
    auto self = shared_from_this();
    auto reader = [self]() -> asio::awaitable<void> { co_await self->read_loop(); };
    asio::co_spawn(strand_, reader, asio::detached);
  }

  // Not coroutines themselves: each takes a reference to the client when called.
  asio::awaitable<Result<std::optional<WsFrame>>> read() override { return read_on(shared_from_this()); }

  asio::awaitable<Status> send_text(std::string text) override { return send_on(shared_from_this(), std::move(text)); }

  void close() override {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
      if (self->closed_) return;
      self->closed_ = true;
      self->gate_.cancel();
      auto op = [self]() -> asio::awaitable<void> { co_await self->close_handshake(); };
      asio::co_spawn(self->strand_, op, asio::detached);
    });
  }

 private:
  static asio::awaitable<Result<std::optional<WsFrame>>> read_on(std::shared_ptr<WssClient> self) {
    auto op = [self]() -> asio::awaitable<Result<std::optional<WsFrame>>> { co_return co_await self->next(); };
    co_return co_await asio::co_spawn(self->strand_, op, asio::use_awaitable);
  }

  static asio::awaitable<Status> send_on(std::shared_ptr<WssClient> self, std::string text) {
    auto op = [self, data = std::move(text)]() -> asio::awaitable<Status> { co_return co_await self->write(data); };
    co_return co_await asio::co_spawn(self->strand_, op, asio::use_awaitable);
  }

  struct Item {
    std::optional<WsFrame> frame;  // none: the end of the stream
    std::string error;             // set: a read failure
  };

  // All below on the strand.
  void push(WsFrame frame) {
    queue_.push_back(Item{std::move(frame), {}});
    gate_.cancel();
  }

  asio::awaitable<void> wait_gate() {
    boost::system::error_code ignored;
    co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  asio::awaitable<void> read_loop() {
    beast::flat_buffer buffer;
    for (;;) {
      while (queue_.size() >= kMaxQueued && !closed_) co_await wait_gate();
      if (closed_) break;
      boost::system::error_code ec;
      // Read in pieces and count: Beast's own message limit fails the connection in ways that surface
      // as unrelated TLS errors, and the caller should learn that the cap was hit.
      // An over-size message is read on to its end without being kept: one such message costs the caller
      // that message, not the connection.
      bool too_large = false;
      do {
        co_await ws_.async_read_some(buffer, 64 * 1024, asio::redirect_error(asio::use_awaitable, ec));
        if (buffer.size() > options_.max_message_bytes) {
          too_large = true;
          buffer.consume(buffer.size());
        }
      } while (!ec && !ws_.is_message_done());
      if (!ec && too_large) {
        push(WsFrame{WsFrame::Kind::too_large, {}});
        continue;
      }
      if (ec) {
        ended_ = true;
        if (ec == websocket::error::closed) {
          const auto& reason = ws_.reason();
          queue_.push_back(Item{WsFrame{WsFrame::Kind::close, std::string(reason.reason.c_str()), reason.code}, {}});
        } else if (closed_ || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                   ec == asio::error::operation_aborted) {
          queue_.push_back(Item{});
        } else {
          queue_.push_back(Item{std::nullopt, tls::describe(ec)});
        }
        gate_.cancel();
        break;
      }
      WsFrame frame{ws_.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary,
                    beast::buffers_to_string(buffer.data())};
      buffer.consume(buffer.size());
      push(std::move(frame));
    }
  }

  asio::awaitable<Result<std::optional<WsFrame>>> next() {
    for (;;) {
      if (closed_) co_return std::nullopt;
      if (!queue_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        gate_.cancel();  // room for the reader again
        if (!item.error.empty()) co_return fail(item.error);
        co_return std::move(item.frame);
      }
      if (ended_) co_return std::nullopt;
      co_await wait_gate();
    }
  }

  asio::awaitable<Status> write(const std::string& data) {
    co_await writer_.wait_turn(closed_);
    if (closed_ || ended_) co_return fail("connection closed");
    boost::system::error_code ec;
    {
      const auto turn = writer_.take();
      ws_.text(true);
      co_await ws_.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return fail(tls::describe(ec));
    co_return Status{};
  }

  asio::awaitable<void> close_handshake() {
    co_await writer_.wait_idle();
    boost::system::error_code ec;
    if (!ended_ && ws_.is_open())
      co_await ws_.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    beast::get_lowest_layer(ws_).close();
  }

  Strand strand_;
  std::shared_ptr<asio::ssl::context> ctx_;
  websocket::stream<TlsStream> ws_;
  asio::steady_timer gate_;  // wakes the reader, the queue's consumer and the writers
  WriterGate writer_{gate_};
  WsOptions options_;
  std::deque<Item> queue_;
  bool closed_ = false;  // close() was called
  bool ended_ = false;   // the reader has stopped
};

class Handle final : public WsClient {
 public:
  explicit Handle(std::shared_ptr<WssClient> core) : core_(std::move(core)) {}
  ~Handle() override { core_->close(); }
  asio::awaitable<Result<std::optional<WsFrame>>> read() override { return core_->read(); }
  asio::awaitable<Status> send_text(std::string text) override { return core_->send_text(std::move(text)); }
  void close() override { core_->close(); }

 private:
  std::shared_ptr<WssClient> core_;
};

}  // namespace

asio::awaitable<Result<std::shared_ptr<WsClient>>> connect_wss(std::string url_text, WsOptions options) {
  auto url = parse_secure_url(url_text);
  if (!url) co_return fail(url.error());
  if (url->scheme != "wss") co_return fail("only wss:// addresses can be opened");
  const std::string where = url->host + ":" + std::to_string(url->port);
  auto ctx = tls::client_context();
  if (!ctx) co_return fail("TLS set-up failed: " + ctx.error());

  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto client = std::make_shared<WssClient>(strand, *ctx, options);
  auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  auto self = client;
  Url u = *url;
  auto op = [self, u, where, deadline]() -> asio::awaitable<Status> {
    auto connected = co_await connect_tls(self->ws().next_layer(), u.host, u.port, deadline);
    if (!connected) co_return fail(describe(connected.error(), where));
    auto& tcp = beast::get_lowest_layer(self->ws());
    tcp.expires_at(deadline);
    boost::system::error_code ec;
    co_await self->ws().async_handshake(u.authority(), u.target, asio::redirect_error(asio::use_awaitable, ec));
    tcp.expires_never();
    if (ec && timed_out(ec, deadline)) co_return fail("connection to " + where + " timed out");
    if (ec) co_return fail("WebSocket handshake with " + where + " failed: " + tls::describe(ec));
    self->start();
    co_return Status{};
  };
  auto opened = co_await asio::co_spawn(strand, op, asio::use_awaitable);
  if (!opened) co_return fail(opened.error());
  co_return std::shared_ptr<WsClient>(std::make_shared<Handle>(std::move(client)));
}

}  // namespace wavelark::net

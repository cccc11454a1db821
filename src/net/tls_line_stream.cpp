#include "net/tls_line_stream.hpp"

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <type_traits>
#include <utility>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "common/text.hpp"
#include "net/tls_connect.hpp"
#include "net/writer_gate.hpp"

namespace wavelark::net {

namespace asio = boost::asio;
namespace beast = boost::beast;

bool valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }

namespace detail {

// A completion handler whose operation goes on with the work of the coroutine that started it. When
// the operation completes at once (the socket already held the bytes, or took them), asio then runs it
// next on this thread instead of queueing it for the whole pool and waking another thread to take it:
// a line in, its reply out and the next read stay on one thread.
template <typename Handler>
struct Continuing {
  Handler handler;
  template <typename... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continuing*) { return true; }
};

// An operation started by `start(handler)`, completing with `Signature` through `token`, its handler
// marked as continuing.
template <typename Signature, typename Token, typename Start>
auto continuing(Token&& token, Start start) {
  return asio::async_initiate<Token, Signature>(
      [start = std::move(start)](auto handler) mutable {
        start(Continuing<std::decay_t<decltype(handler)>>{std::move(handler)});
      },
      token);
}

}  // namespace detail
}  // namespace wavelark::net

// The continuing handler runs where, and with what, the handler it wraps would.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct boost::asio::associator<Associator, wavelark::net::detail::Continuing<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const wavelark::net::detail::Continuing<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const wavelark::net::detail::Continuing<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

namespace wavelark::net {
namespace {

using Strand = asio::strand<asio::any_io_executor>;
using Completion = void(boost::system::error_code, std::size_t);

class TlsLineStream final : public LineStream, public std::enable_shared_from_this<TlsLineStream> {
 public:
  TlsLineStream(Strand strand, std::shared_ptr<asio::ssl::context> ctx, LineStreamOptions options)
      : strand_(strand), ctx_(std::move(ctx)), stream_(strand, *ctx_), gate_(strand), options_(options) {
    gate_.expires_at(asio::steady_timer::time_point::max());
  }

  TlsStream& stream() { return stream_; }

  // Not coroutines themselves: each takes a reference to the stream when called, so the stream lives
  // as long as an operation on it.
  asio::awaitable<Result<std::optional<std::string>>> read_line() override { return read_on(shared_from_this()); }

  asio::awaitable<Status> write_line(std::string line) override {
    return write_on(shared_from_this(), std::move(line));
  }

  void close() override {
    asio::post(strand_, [self = shared_from_this()] { self->shut(); });
  }

  bool line_waiting() const override { return buffer_.find('\n') != std::string::npos; }

  bool all_read() const override {
    if (closed_ || ended_) return !line_waiting();
    return !line_waiting() && !taking_in_ && !tls_holds_bytes() && socket_bytes() == 0;
  }

  bool waiting() const override { return waiting_; }

  ~TlsLineStream() override {
    boost::system::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

 private:
  static asio::awaitable<Result<std::optional<std::string>>> read_on(std::shared_ptr<TlsLineStream> self) {
    auto op = [self]() -> asio::awaitable<Result<std::optional<std::string>>> { co_return co_await self->do_read(); };
    co_return co_await asio::co_spawn(self->strand_, op, asio::use_awaitable);
  }

  static asio::awaitable<Status> write_on(std::shared_ptr<TlsLineStream> self, std::string line) {
    if (line.find_first_of("\r\n") != std::string::npos) co_return fail("a line must not hold CR or LF");
    auto op = [self, data = std::move(line) + "\r\n"]() -> asio::awaitable<Status> {
      co_return co_await self->do_write(data);
    };
    co_return co_await asio::co_spawn(self->strand_, op, asio::use_awaitable);
  }

  // On the strand.
  void shut() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
    gate_.cancel();
  }

  asio::awaitable<Result<std::optional<std::string>>> do_read() {
    for (;;) {
      if (closed_) co_return std::nullopt;
      if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        co_return finish(std::move(line));
      }
      if (buffer_.size() > options_.max_line_bytes + 1) co_return too_long();
      if (ended_) {
        // The server closed after a last line without LF: that line is still a line.
        if (buffer_.empty()) co_return std::nullopt;
        co_return finish(std::exchange(buffer_, {}));
      }
      boost::system::error_code ec;
      // With nothing held by the TLS layer, wait for the socket to have bytes before reading: while the
      // stream only waits, all_read() can tell that nothing received is left unread.
      if (!tls_holds_bytes()) {
        waiting_ = true;
        co_await beast::get_lowest_layer(stream_).socket().async_wait(asio::ip::tcp::socket::wait_read,
                                                                      asio::redirect_error(asio::use_awaitable, ec));
        waiting_ = false;
        if (closed_) co_return std::nullopt;
        if (ec) co_return fail(tls::describe(ec));
      }
      char chunk[16 * 1024];
      taking_in_ = true;
      auto read_some = [this, &chunk](auto handler) {
        stream_.async_read_some(asio::buffer(chunk), std::move(handler));
      };
      std::size_t n = co_await detail::continuing<Completion>(asio::redirect_error(asio::use_awaitable, ec), read_some);
      taking_in_ = false;
      buffer_.append(chunk, n);
      if (ec) {
        if (closed_) co_return std::nullopt;
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
          ended_ = true;
          continue;
        }
        co_return fail(tls::describe(ec));
      }
    }
  }

  // Bytes the TLS layer took from the socket but has not handed out yet (decrypted, or still a record).
  bool tls_holds_bytes() const {
    SSL* ssl = const_cast<TlsStream&>(stream_).native_handle();
    if (SSL_pending(ssl) > 0) return true;
    BIO* in = SSL_get_rbio(ssl);
    return in && BIO_ctrl_pending(in) > 0;
  }

  std::size_t socket_bytes() const {
    boost::system::error_code ec;
    const auto n = beast::get_lowest_layer(const_cast<TlsStream&>(stream_)).socket().available(ec);
    return ec ? 0 : n;
  }

  Result<std::optional<std::string>> finish(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > options_.max_line_bytes) return too_long();
    if (options_.require_utf8 && !valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    return line;
  }

  Result<std::optional<std::string>> too_long() {
    shut();
    return fail("line longer than " + std::to_string(options_.max_line_bytes) + " bytes");
  }

  asio::awaitable<Status> do_write(const std::string& data) {
    // One write at a time on the TLS stream; later writers wait their turn at the gate.
    co_await writer_.wait_turn(closed_);
    if (closed_) co_return fail("connection closed");
    boost::system::error_code ec;
    {
      const auto turn = writer_.take();
      auto write_all = [this, &data](auto handler) {
        asio::async_write(stream_, asio::buffer(data), std::move(handler));
      };
      co_await detail::continuing<Completion>(asio::redirect_error(asio::use_awaitable, ec), write_all);
    }
    if (ec) co_return fail(closed_ ? std::string("connection closed") : tls::describe(ec));
    co_return Status{};
  }

  Strand strand_;
  std::shared_ptr<asio::ssl::context> ctx_;
  TlsStream stream_;
  asio::steady_timer gate_;
  WriterGate writer_{gate_};
  LineStreamOptions options_;
  std::string buffer_;
  bool closed_ = false;
  bool ended_ = false;      // the peer closed its side; what is buffered is all there is
  bool taking_in_ = false;  // a read is taking bytes in from the TLS layer
  bool waiting_ = false;    // a read waits for the socket to have bytes
};

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<LineStream>, ConnectError>> connect_tls_lines(std::string host,
                                                                                            std::uint16_t port,
                                                                                            LineStreamOptions options) {
  auto ctx = tls::client_context();
  if (!ctx) co_return std::unexpected(ConnectError{ConnectError::Stage::tls_init, ctx.error()});
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto line_stream = std::make_shared<TlsLineStream>(strand, *ctx, options);
  auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  auto self = line_stream;
  auto op = [self, host, port, deadline]() -> asio::awaitable<std::expected<void, ConnectError>> {
    co_return co_await connect_tls(self->stream(), host, port, deadline);
  };
  auto connected = co_await asio::co_spawn(strand, op, asio::use_awaitable);
  if (!connected) co_return std::unexpected(connected.error());
  co_return std::shared_ptr<LineStream>(std::move(line_stream));
}

}  // namespace wavelark::net

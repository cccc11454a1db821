#pragma once
// A line-oriented client connection over verified TLS (the chat connection). Lines end at LF; a
// trailing CR LF or LF is removed on reading and CR LF is added on writing.
//
// Reads and writes may be awaited from any coroutine (the stream serialises them internally); one read
// and any number of queued writes may be pending at once. close() may be called from any thread, e.g.
// from a stop signal's callback: a pending read then ends at once as the end of the stream.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net/connect_error.hpp"

namespace wavelark::net {

struct LineStreamOptions {
  std::size_t max_line_bytes = 16 * 1024;  // Twitch lines with tags stay under ~9 KiB
  bool require_utf8 = true;                // a line that is not valid UTF-8 is a read error
  std::chrono::milliseconds connect_timeout{10'000};
};

class LineStream {
 public:
  virtual ~LineStream() = default;

  // The next line; std::nullopt at the end of the stream (the server closed it, or close() was called).
  // A line longer than the cap, invalid UTF-8 or a transport failure is an error.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> read_line() = 0;

  // Writes `line` followed by CR LF completely. A line holding CR or LF is refused (it would smuggle a
  // second command). Fails once the stream is closed.
  virtual boost::asio::awaitable<Status> write_line(std::string line) = 0;

  // Thread-safe, idempotent, never blocks.
  virtual void close() = 0;

  // The two below are called on the executor the stream was opened from (its reads run there).
  // Whether read_line would answer at once: a whole line is already received.
  virtual bool line_waiting() const = 0;
  // Whether everything received so far has been read: no whole line waits, no read is taking bytes in,
  // and neither the TLS layer nor the socket holds bytes not yet read. A reader that handled every line
  // it got is then caught up with everything that reached the application.
  virtual bool all_read() const = 0;
  // Whether a read_line is under way and waits for the socket: it holds no line on its way to the reader.
  virtual bool waiting() const = 0;
};

// Connects to host:port over TLS (SNI, peer and host name verified against the system roots plus
// WAVELARK_EXTRA_CA_FILE). The stream runs on the calling coroutine's executor.
boost::asio::awaitable<std::expected<std::shared_ptr<LineStream>, ConnectError>> connect_tls_lines(
    std::string host, std::uint16_t port, LineStreamOptions options = {});

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool valid_utf8(std::string_view bytes);

}  // namespace wavelark::net

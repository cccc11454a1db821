#pragma once
// A WebSocket client over verified TLS (the EventSub connection).
//
// Frames are read by the client in the background and handed out in order by read(), which may be
// awaited from any coroutine. Pings are answered with a pong carrying the same payload by the client
// itself; they (and pongs) are still reported so the caller sees signs of life, but only while fewer than
// 64 frames wait for the caller: a flood of pings to a caller that is not reading is not kept. close() may be
// called from any thread: a pending read ends at once as the end of the stream.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace wavelark::net {

struct WsOptions {
  // A larger message is read to its end without being kept and reported as a too_large frame; the
  // connection goes on.
  std::size_t max_message_bytes = 1024 * 1024;
  std::chrono::milliseconds connect_timeout{10'000};
};

struct WsFrame {
  enum class Kind { text, binary, ping, pong, close, too_large };
  Kind kind = Kind::text;
  std::string data;    // the message; the ping/pong payload; the close reason; empty for too_large
  int close_code = 0;  // for close: the server's code (0 when it sent none)
};

class WsClient {
 public:
  virtual ~WsClient() = default;

  // The next frame; std::nullopt at the end of the stream (dropped without a close frame, or close()
  // was called). A transport failure is an error.
  virtual boost::asio::awaitable<Result<std::optional<WsFrame>>> read() = 0;

  virtual boost::asio::awaitable<Status> send_text(std::string text) = 0;

  // Thread-safe, idempotent, never blocks: sends a close frame (best effort, failures ignored) and ends
  // the connection.
  virtual void close() = 0;
};

// Opens a wss:// URL (SNI, peer and host name verified). The client runs on the calling coroutine's
// executor. Errors name the failing step and the host, never the query.
boost::asio::awaitable<Result<std::shared_ptr<WsClient>>> connect_wss(std::string url, WsOptions options = {});

}  // namespace wavelark::net

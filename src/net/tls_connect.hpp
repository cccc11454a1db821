#pragma once
// Opening a verified TLS connection (internal to wl_net; pulls in Beast).
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "net/connect_error.hpp"
#include "net/tls.hpp"

namespace wavelark::net {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Beast reports an expired stream as `timeout`, but through the TLS layer it may surface as a plain
// cancellation; past the deadline both mean the time limit.
inline bool timed_out(const boost::system::error_code& ec, std::chrono::steady_clock::time_point deadline) {
  return ec == boost::beast::error::timeout || std::chrono::steady_clock::now() >= deadline;
}

// Resolves `host`, connects to the first address that answers and performs the TLS handshake with SNI
// and host-name verification, all before `deadline`. The stream's TCP expiry is cleared afterwards.
boost::asio::awaitable<std::expected<void, ConnectError>> connect_tls(TlsStream& stream, const std::string& host,
                                                                      std::uint16_t port,
                                                                      std::chrono::steady_clock::time_point deadline);

// One sentence for a failed connect to `where` (host:port), e.g. "connection to h:443 timed out".
std::string describe(const ConnectError& error, const std::string& where);

}  // namespace wavelark::net

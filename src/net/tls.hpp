#pragma once
// TLS client set-up shared by the network adapters (internal to wl_net; pulls in Asio SSL).
// Every client context verifies the peer against the system roots (SSL_CERT_FILE / SSL_CERT_DIR are
// honoured) plus the PEM file named by WAVELARK_EXTRA_CA_FILE; nothing switches verification off.
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "common/result.hpp"

namespace wavelark::net::tls {

// The client context, shared by every connection: loading the system roots takes tens of milliseconds, and
// OpenSSL lets many connections use one context at once. It is made again when the roots it was loaded from
// change (the variables above, or the extra file itself). A failure is not kept. Error texts describe the
// cause only; callers say that setting up TLS failed.
Result<std::shared_ptr<boost::asio::ssl::context>> client_context();

// Sets SNI (unless the host is an IP literal) and host-name verification on a stream before the handshake.
Status prepare_host(SSL* ssl, const std::string& host);

template <class SslStream>  // asio::ssl::stream or beast::ssl_stream
Status prepare(SslStream& stream, const std::string& host) {
  if (auto st = prepare_host(stream.native_handle(), host); !st) return st;
  stream.set_verify_mode(boost::asio::ssl::verify_peer);
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  return {};
}

// An Asio/OpenSSL error as a short text (OpenSSL's reason string when it has one).
std::string describe(const boost::system::error_code& ec);

}  // namespace wavelark::net::tls

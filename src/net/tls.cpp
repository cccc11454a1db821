#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "net/url.hpp"

namespace wavelark::net::tls {

namespace ssl = boost::asio::ssl;

Result<std::shared_ptr<ssl::context>> make_client_context() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                   ec);
  if (ec) return fail(describe(ec));
  ctx->set_default_verify_paths(ec);
  if (ec) return fail("cannot load the system certificate store: " + describe(ec));
  if (const char* extra = std::getenv("WAVELARK_EXTRA_CA_FILE"); extra && *extra) {
    ctx->load_verify_file(extra, ec);
    if (ec) return fail(std::string("cannot load WAVELARK_EXTRA_CA_FILE ") + extra + ": " + describe(ec));
  }
  ctx->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail(describe(ec));
  return ctx;
}

Status prepare_host(SSL* ssl, const std::string& host) {
  if (!is_ip_literal(host) && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return fail("cannot set the server name " + host);
  return {};
}

std::string describe(const boost::system::error_code& ec) {
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) return reason;
  }
  if (ec == boost::asio::ssl::error::stream_truncated) return "connection closed during TLS";
  return ec.message();
}

}  // namespace wavelark::net::tls

/*
 * Builds the TLS client context that connections share, sets the server name on a connection and
 * turns errors into text. client_context() compares a key from roots_source() with the one its
 * cached context was built under, and calls make_client_context() when they differ. One mutex
 * guards the cache and its key; callers get a shared_ptr, so a replaced context lives on while a
 * connection still holds it.
 */
#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "net/url.hpp"

namespace wavelark::net::tls {

namespace ssl = boost::asio::ssl;

namespace {

Result<std::shared_ptr<ssl::context>> make_client_context(const char* extra_ca_file) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  // With these versions off, TLS 1.2 is the oldest that can be agreed on.
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                   ec);
  if (ec) return fail(describe(ec));
  ctx->set_default_verify_paths(ec);
  if (ec) return fail("cannot load the system certificate store: " + describe(ec));
  if (extra_ca_file) {
    ctx->load_verify_file(extra_ca_file, ec);
    if (ec) return fail(std::string("cannot load WAVELARK_EXTRA_CA_FILE ") + extra_ca_file + ": " + describe(ec));
  }
  ctx->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail(describe(ec));
  return ctx;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What a context's trusted roots were loaded from: the variables that name them, and the extra file's identity
// and last change (so an edited or replaced file is read again).
std::string roots_source() {
  std::string key = env_or_empty("SSL_CERT_FILE") + '\n' + env_or_empty("SSL_CERT_DIR") + '\n';
  const std::string extra = env_or_empty("WAVELARK_EXTRA_CA_FILE");
  if (extra.empty()) return key;
  key += extra;
  struct stat st {};
  // A missing file adds only its name; once it exists, five numbers follow, so its appearance
  // changes the key too.
  if (::stat(extra.c_str(), &st) == 0)
    for (auto part : {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                      std::uint64_t(st.st_mtim.tv_sec), std::uint64_t(st.st_mtim.tv_nsec)})
      key += '\n' + std::to_string(part);
  return key;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> client_context() {
  static std::mutex mutex;
  static std::string cached_source;
  static std::shared_ptr<ssl::context> cached;
  // Taken before the files are loaded: if the extra file changes during loading, the old key is
  // stored and the next call loads again.
  const std::string source = roots_source();
  std::lock_guard lock(mutex);
  if (cached && source == cached_source) return cached;
  const char* extra = std::getenv("WAVELARK_EXTRA_CA_FILE");
  auto made = make_client_context(extra && *extra ? extra : nullptr);
  if (!made) return made;  // not kept: the next connection tries again
  cached = *made;
  cached_source = source;
  return cached;
}

Status prepare_host(SSL* ssl, const std::string& host) {
  // TLS server names cannot be IP addresses, so a literal is left out. prepare() sets the peer and
  // host-name checks, not this function.
  if (!is_ip_literal(host) && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return fail("cannot set the server name " + host);
  return {};
}

std::string describe(const boost::system::error_code& ec) {
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    // OpenSSL has no reason text for some codes; those fall through to the general message.
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) return reason;
  }
  if (ec == boost::asio::ssl::error::stream_truncated) return "connection closed during TLS";
  return ec.message();
}

}  // namespace wavelark::net::tls

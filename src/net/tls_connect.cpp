#include "net/tls_connect.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wavelark::net {

namespace asio = boost::asio;
namespace beast = boost::beast;

asio::awaitable<std::expected<void, ConnectError>> connect_tls(TlsStream& stream, const std::string& host,
                                                               std::uint16_t port,
                                                               std::chrono::steady_clock::time_point deadline) {
  using Stage = ConnectError::Stage;
  if (auto st = tls::prepare(stream, host); !st) co_return std::unexpected(ConnectError{Stage::tls_init, st.error()});

  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), token);
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again || (!ec && endpoints.empty()))
    co_return std::unexpected(ConnectError{Stage::connect, "could not resolve to any address"});
  if (ec) co_return std::unexpected(ConnectError{Stage::connect, ec.message()});
  if (std::chrono::steady_clock::now() >= deadline)
    co_return std::unexpected(ConnectError{Stage::connect, "timed out"});

  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_at(deadline);
  co_await tcp.async_connect(endpoints, token);
  if (ec && timed_out(ec, deadline)) co_return std::unexpected(ConnectError{Stage::connect, "timed out"});
  if (ec) co_return std::unexpected(ConnectError{Stage::connect, ec.message()});

  co_await stream.async_handshake(asio::ssl::stream_base::client, token);
  if (ec && timed_out(ec, deadline)) co_return std::unexpected(ConnectError{Stage::handshake, "timed out"});
  if (ec) co_return std::unexpected(ConnectError{Stage::handshake, tls::describe(ec)});
  tcp.expires_never();
  co_return std::expected<void, ConnectError>{};
}

std::string describe(const ConnectError& e, const std::string& where) {
  switch (e.stage) {
    case ConnectError::Stage::connect:
      if (e.text == "timed out") return "connection to " + where + " timed out";
      return "connection to " + where + " failed: " + e.text;
    case ConnectError::Stage::tls_init:
      return "TLS set-up failed: " + e.text;
    case ConnectError::Stage::handshake:
      if (e.text == "timed out") return "connection to " + where + " timed out";
      return "TLS handshake with " + where + " failed: " + e.text;
  }
  return e.text;
}

}  // namespace wavelark::net

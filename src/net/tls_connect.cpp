/*
 * Opens a TLS connection in stages under one absolute deadline: stream set-up, name lookup, TCP
 * connect, handshake. connect_tls() stops at the first failure and returns its stage with a short
 * text, which describe() turns into a sentence. The lookup races a timer of its own in
 * resolve_before(), while the connect and handshake use the stream's expiry.
 */
#include "net/tls_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wavelark::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

struct Lookup {
  boost::system::error_code ec;
  tcp::resolver::results_type endpoints;
  // When set, ec is clear and endpoints is empty, so check this first or a timeout would pass for
  // a name without addresses.
  bool timed_out = false;
};

// A name lookup (getaddrinfo) cannot be interrupted once it runs. One that outlives the deadline is left
// to finish on its own and its answer is dropped, so a stalled name server never holds the caller.
asio::awaitable<Lookup> resolve_before(const std::string& host, std::uint16_t port,
                                       std::chrono::steady_clock::time_point deadline) {
  using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, tcp::resolver::results_type)>;
  auto executor = co_await asio::this_coro::executor;
  // Shared with the handler, since the answer may come after this coroutine has ended. Room for
  // one lets try_send() store an answer that arrives before the receive starts.
  auto answer = std::make_shared<Answer>(executor, 1);
  auto resolver = std::make_shared<tcp::resolver>(executor);
  resolver->async_resolve(host, std::to_string(port),
                          [answer, resolver](boost::system::error_code ec, tcp::resolver::results_type endpoints) {
                            answer->try_send(ec, std::move(endpoints));
                          });
  asio::steady_timer limit(executor, deadline);
  using namespace asio::experimental::awaitable_operators;
  // as_tuple turns errors into values. Otherwise a failed lookup would throw, and || would go on
  // waiting for the timer, as it looks for a success. Index 1 means the timer finished first.
  auto first = co_await (answer->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 1) co_return Lookup{.timed_out = true};
  auto [ec, endpoints] = std::get<0>(std::move(first));
  co_return Lookup{ec, std::move(endpoints)};
}

}  // namespace

asio::awaitable<std::expected<void, ConnectError>> connect_tls(TlsStream& stream, const std::string& host,
                                                               std::uint16_t port,
                                                               std::chrono::steady_clock::time_point deadline) {
  using Stage = ConnectError::Stage;
  if (auto st = tls::prepare(stream, host); !st) co_return std::unexpected(ConnectError{Stage::tls_init, st.error()});

  auto lookup = co_await resolve_before(host, port, deadline);
  if (lookup.timed_out) co_return std::unexpected(ConnectError{Stage::connect, "timed out"});
  auto& endpoints = lookup.endpoints;
  auto ec = lookup.ec;
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again || (!ec && endpoints.empty()))
    co_return std::unexpected(ConnectError{Stage::connect, "could not resolve to any address"});
  if (ec) co_return std::unexpected(ConnectError{Stage::connect, ec.message()});

  // The token refers to ec, so each operation below overwrites it.
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  auto& socket = beast::get_lowest_layer(stream);
  // An absolute time covers connect and handshake together and counts what the lookup used: with
  // 10 s allowed and 4 s spent there, 6 s remain.
  socket.expires_at(deadline);
  co_await socket.async_connect(endpoints, token);
  if (ec && timed_out(ec, deadline)) co_return std::unexpected(ConnectError{Stage::connect, "timed out"});
  if (ec) co_return std::unexpected(ConnectError{Stage::connect, ec.message()});

  co_await stream.async_handshake(asio::ssl::stream_base::client, token);
  if (ec && timed_out(ec, deadline)) co_return std::unexpected(ConnectError{Stage::handshake, "timed out"});
  if (ec) co_return std::unexpected(ConnectError{Stage::handshake, tls::describe(ec)});
  // Otherwise the old deadline would cut off later reads and writes on the stream.
  socket.expires_never();
  co_return std::expected<void, ConnectError>{};
}

std::string describe(const ConnectError& e, const std::string& where) {
  switch (e.stage) {
    case ConnectError::Stage::connect:
      // Matches the exact text set by connect_tls(), so the two must change together. A handshake
      // that runs out of time gives the same sentence as a connect that does.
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

// The HTTPS client on Beast + OpenSSL: one connection per request, peer and host name verified.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "net/http_client.hpp"
#include "net/tls.hpp"
#include "net/tls_connect.hpp"
#include "net/url.hpp"

namespace wavelark::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Handed to the response parser below. Going over it ends the read with header_limit, which
// perform() reports apart from a body that is too large.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

class HttpsClient final : public HttpClient {
 public:
  explicit HttpsClient(std::size_t max_body) : max_body_(max_body) {}

  // Not a coroutine itself: the request runs on copies, so the client may be dropped once send() has
  // returned its awaitable.
  asio::awaitable<Result<HttpResponse>> send(HttpRequest request) override {
    // The request and the limit move into the coroutine's own frame. send_on_strand() is static,
    // so nothing in it reaches back to this object.
    return send_on_strand(std::move(request), max_body_);
  }

 private:
  static asio::awaitable<Result<HttpResponse>> send_on_strand(HttpRequest request, std::size_t max_body) {
    try {
      // Beast's stream timers must share a strand with the I/O on a multi-threaded runtime.
      auto strand = asio::make_strand(co_await asio::this_coro::executor);
      // perform() takes the request by value, so it owns the strings for as long as it is
      // suspended. The lambda is mutable because the captured request could otherwise only be
      // copied, not moved.
      auto op = [max_body, req = std::move(request)]() mutable -> asio::awaitable<Result<HttpResponse>> {
        co_return co_await perform(std::move(req), max_body);
      };
      // An exception that escapes perform() is rethrown here, in the waiting coroutine, so the
      // handler below turns it into a failed Result like the other errors.
      co_return co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
    } catch (const std::exception& e) {
      co_return fail(std::string("HTTP request failed: ") + e.what());
    }
  }

  // Runs on the strand from start to end. Cheap checks on the URL come before the network is
  // touched. A Result fails only when no complete response was obtained: a 404 or a 500 from the
  // server is a success here, and the caller has to look at the status.
  static asio::awaitable<Result<HttpResponse>> perform(HttpRequest request, std::size_t max_body) {
    auto parsed = parse_secure_url(request.url);
    if (!parsed) co_return fail(parsed.error());
    Url url = std::move(*parsed);
    if (url.scheme != "https") co_return fail("only https:// addresses can be requested");
    for (const auto& [k, v] : request.query) append_query(url.target, k, v);
    // Used in error texts. It holds host and port only, such as example.com:443, so path and query
    // values stay out of the messages.
    const std::string where = url.host + ":" + std::to_string(url.port);

    auto ctx = tls::client_context();
    if (!ctx) co_return fail("TLS set-up failed: " + ctx.error());

    auto ex = co_await asio::this_coro::executor;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + request.total_timeout;
    // Connecting never outlasts the whole request: with a total of 10 s and a connect limit of 30
    // s, both deadlines fall at 10 s.
    const auto connect_deadline = std::min(deadline, start + request.connect_timeout);

    TlsStream stream(ex, **ctx);
    auto connected = co_await connect_tls(stream, url.host, url.port, connect_deadline);
    if (!connected) co_return fail(describe(connected.error(), where));

    boost::system::error_code ec;
    // Errors land in ec instead of being thrown. Each operation overwrites ec, so it has to be
    // examined before the next one starts.
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    http::request<http::string_body> req;
    auto verb = http::string_to_verb(request.method);
    // The lookup is case-sensitive: "GET" is known, "get" is not.
    if (verb == http::verb::unknown) co_return fail("unknown HTTP method " + request.method);
    req.method(verb);
    req.target(url.target);
    req.version(11);
    req.set(http::field::host, url.authority());
    req.set(http::field::user_agent, "Wavelark/0.1");
    req.set(http::field::connection, "close");
    for (const auto& [k, v] : request.headers) {
      // A line break would end the header early and start another one, and a colon would cut the
      // name short. Such a header fails the whole request rather than being dropped.
      if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
        co_return fail("invalid HTTP header " + k);
      req.insert(k, v);
    }
    // set() replaces, so a non-empty content_type wins over a Content-Type among the caller's
    // headers. That is why it comes after the loop.
    if (!request.content_type.empty()) req.set(http::field::content_type, request.content_type);
    req.body() = std::move(request.body);
    // Needs the body in place, because it derives Content-Length from it. An empty POST or PUT
    // still announces a length of 0, while an empty GET announces none.
    if (!req.body().empty() || verb == http::verb::post || verb == http::verb::put || verb == http::verb::patch)
      req.prepare_payload();

    // One absolute deadline covers the write and the read together: if 4 s of a 10 s total are
    // gone by now, both share the remaining 6 s. It applies to operations started afterwards, so
    // it must precede the write.
    beast::get_lowest_layer(stream).expires_at(deadline);
    co_await http::async_write(stream, req, token);
    // Tested before the general failure, so that an expired deadline is reported as a timeout.
    if (ec && timed_out(ec, deadline)) co_return fail("request to " + where + " timed out");
    if (ec) co_return fail("sending the request to " + where + " failed: " + tls::describe(ec));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    // Enforced while reading, so an oversized body is given up on instead of being collected in
    // memory first.
    parser.body_limit(max_body);
    co_await http::async_read(stream, buffer, parser, token);
    if (ec && timed_out(ec, deadline)) co_return fail("request to " + where + " timed out");
    if (ec == http::error::body_limit) co_return fail("response from " + where + " is too large");
    if (ec == http::error::header_limit) co_return fail("response headers from " + where + " are too large");
    if (ec) co_return fail("reading the response from " + where + " failed: " + tls::describe(ec));

    auto& res = parser.get();
    HttpResponse out;
    // The plain number keeps codes that Beast has no name for.
    out.status = static_cast<int>(res.result_int());
    out.reason = std::string(res.reason());
    // A status line may carry no reason text; a bare 404 then becomes "Not Found".
    if (out.reason.empty()) out.reason = std::string(http::obsolete_reason(res.result()));
    // A header sent twice, such as Set-Cookie, gives two entries.
    for (const auto& field : res)
      out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.body = std::move(res.body());
    // The connection is simply dropped: a server that never answers close_notify must not hold us up.
    beast::get_lowest_layer(stream).close();
    co_return out;
  }

  std::size_t max_body_;
};

}  // namespace

std::shared_ptr<HttpClient> make_https_client(std::size_t max_body_bytes) {
  return std::make_shared<HttpsClient>(max_body_bytes);
}

}  // namespace wavelark::net

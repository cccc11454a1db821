#pragma once
// The HTTPS client contract. Twitch code talks to this interface; the Beast + OpenSSL implementation
// (verified peer and host name, SNI, system CA store plus WAVELARK_EXTRA_CA_FILE) and test doubles
// implement it. Any status comes back as a response; only transport and decoding failures are errors,
// and their text is the client's own description. Every request has a connect and a total time limit.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace wavelark::net {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // https://host[:port]/path (an existing query is kept; `query` is appended)
  Fields query;     // URL-encoded and appended
  Fields headers;
  std::string body;
  std::string content_type;  // set with body
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};

  static HttpRequest get(std::string url) { return HttpRequest{.method = "GET", .url = std::move(url)}; }
  // application/x-www-form-urlencoded body from the fields.
  static HttpRequest post_form(std::string url, const Fields& form);
  // application/json body.
  static HttpRequest post_json(std::string url, std::string json_body);

  HttpRequest& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct HttpResponse {
  int status = 0;
  Fields headers;
  std::string body;
  std::string reason;  // the status line's reason phrase ("Forbidden"); the standard one when the server sent none
  bool ok() const { return status >= 200 && status <= 299; }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request) = 0;
};

// The real client. Bodies larger than `max_body_bytes` are refused. Redirects are not followed. The
// client may be dropped as soon as send() has returned its awaitable.
// The connect limit covers resolving, connecting and the TLS handshake; the total limit the whole request.
std::shared_ptr<HttpClient> make_https_client(std::size_t max_body_bytes = 8 * 1024 * 1024);

// application/x-www-form-urlencoded text of the fields.
std::string form_encode(const Fields& fields);

}  // namespace wavelark::net

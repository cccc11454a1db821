#pragma once
// Writing one answer on a plain HTTP connection: the head built in one piece, a small body sent with
// it, a large file body by sendfile straight from the page cache. Internal to the server.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_server.hpp"
#include "net/server_connection.hpp"

namespace wavelark::net::detail {

struct AnswerFraming {
  bool head_only = false;  // a HEAD request: the head alone, Content-Length kept
  bool keep_alive = true;
  bool http10 = false;
  std::string_view allow_origin;  // the Access-Control-Allow-Origin value; empty: none
};

// The status line and headers, ending in the empty line. A handler's header holding a line break (or a
// name holding ":") is left out.
std::string response_head(const ServerResponse& r, std::uint64_t content_length, const AnswerFraming& framing);

// Writes one answer; false when the connection must end.
boost::asio::awaitable<bool> write_response(HttpConnection& conn, const ServerResponse& r, AnswerFraming framing);

// Writes raw bytes (an interim "100 Continue"); false on failure.
boost::asio::awaitable<bool> write_raw(HttpConnection& conn, std::string_view bytes);

}  // namespace wavelark::net::detail

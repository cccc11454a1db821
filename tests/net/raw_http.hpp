#pragma once
// A deliberately dumb HTTP client for server tests: writes the given bytes to 127.0.0.1:port and reads
// until the server closes, so malformed requests, pipelining and exact headers can be checked.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/text.hpp"

namespace wavelark::test_support {

inline std::string raw_exchange(std::uint16_t port, const std::string& request) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  boost::asio::write(s, boost::asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  boost::asio::read(s, boost::asio::dynamic_buffer(out), ec);
  return out;
}

// One answer split up: status, headers (names lower-cased, first value kept) and body.
struct RawAnswer {
  int status = 0;
  std::multimap<std::string, std::string> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(text::ascii_lower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

inline RawAnswer parse_answer(const std::string& raw) {
  RawAnswer a;
  auto end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    auto eol = raw.find("\r\n", pos);
    auto line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      a.headers.emplace(text::ascii_lower(line.substr(0, colon)), v);
    }
    pos = eol + 2;
  }
  a.body = raw.substr(end + 4);
  return a;
}

inline RawAnswer raw_get(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& extra_headers = "") {
  return parse_answer(raw_exchange(
      port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "Connection: close\r\n\r\n"));
}

}  // namespace wavelark::test_support

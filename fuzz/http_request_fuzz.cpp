// Requests from any local program or web page: the request head and body under the server's limits,
// each path segment decoded, the media id rules and the Range header on the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/http_server.hpp"
#include "overlay/media_route.hpp"

namespace {

using namespace wavelark;
using namespace std::literals;

const overlay::OverlayHub& hub() {
  // An empty media folder: every id that passes the check ends in "media not found".
  static const overlay::OverlayHub h(
      [] {
        auto dir = std::filesystem::temp_directory_path() / "wavelark-fuzz-media";
        std::filesystem::create_directories(dir);
        return dir;
      }(),
      0);
  return h;
}

void check_range(std::string_view value) {
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, UINT64_MAX}) {
    auto r = overlay::parse_range(true, value, size);
    if (auto* b = std::get_if<overlay::ByteRange>(&r)) {
      if (b->start > b->end || b->end >= size) std::abort();
    }
  }
}

void check_segment(std::string_view raw, const net::HeaderList& headers) {
  auto decoded = net::percent_decode_segment(raw);
  if (!decoded) return;
  if (decoded->empty()) return;  // the router never hands an empty parameter to a handler
  auto answer = overlay::serve_media(*decoded, hub(), headers);
  const bool plain = decoded->find_first_not_of(
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._"sv) == std::string::npos;
  if ((!plain || decoded->find("..") != std::string::npos) != (answer.status == 400)) std::abort();
  if (answer.file) std::abort();  // nothing to serve in an empty folder
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_range(input);
  check_segment(input, {});

  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::system::error_code ec;
  std::size_t used = 0;
  while (used < size && !parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (!parser.is_header_done()) return 0;
  const auto& msg = parser.get();
  net::HeaderList headers;
  for (const auto& f : msg) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  std::string_view target = msg.target();
  target = target.substr(0, target.find('?'));
  while (!target.empty()) {
    const auto slash = target.find('/');
    check_segment(target.substr(0, slash), headers);
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  if (auto it = msg.find(http::field::range); it != msg.end()) check_range(it->value());
  return 0;
}

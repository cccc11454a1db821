/*
 * Decides by plain text comparison, without I/O or shared state, whether a request's Host and
 * Origin values are acceptable to a server on the given port.
 */
#include "net/origin_policy.hpp"

#include <algorithm>
#include <charconv>

#include "common/text.hpp"

namespace wavelark::net {

bool host_is_local(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    auto digits = host.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits must be present, parse to the end and equal the port: with port 8080,
    // "localhost:", "localhost:8080x" and "localhost:80" all fail.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value != port) return false;
  }
  return name == "127.0.0.1" || text::ascii_lower(name) == "localhost";
}

bool websocket_origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
  if (!origin) return true;
  const std::string p = std::to_string(port);
  return *origin == "http://127.0.0.1:" + p || *origin == "http://localhost:" + p;
}

// The result may point into `allowed`, which must outlive it. "*" wins even when no Origin was
// sent.
std::string_view cors_allow_origin(const std::vector<std::string>& allowed, std::optional<std::string_view> origin) {
  if (std::find(allowed.begin(), allowed.end(), "*") != allowed.end()) return "*";
  if (!origin) return {};
  auto it = std::find(allowed.begin(), allowed.end(), *origin);
  return it == allowed.end() ? std::string_view{} : std::string_view(*it);
}

}  // namespace wavelark::net

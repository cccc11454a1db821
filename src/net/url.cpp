/*
 * Splits an https or wss address into the parts of a Url and builds percent-encoded query text.
 * parse_secure_url works from the outside in: scheme, fragment, authority, host and port, then
 * target, and returns a failure at the first part it can't accept. authority() puts back the
 * brackets that parsing took off an IPv6 host. The functions share no state.
 */
#include "net/url.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace wavelark::net {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Error texts echo an address without its query: a query may carry something private.
std::string shown(std::string_view text) { return std::string(text.substr(0, text.find('?'))); }

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps both table indexes within 0 to 15 for bytes above 0x7F: 0xE9 gives 14
  // and 9, so "%E9".
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

void append_query(std::string& target, std::string_view key, std::string_view value) {
  // The first pair opens the query and later ones join it: "/a" becomes "/a?k=v", then
  // "/a?k=v&k2=v2".
  target.push_back(target.find('?') == std::string::npos ? '?' : '&');
  target += percent_encode(key);
  target.push_back('=');
  target += percent_encode(value);
}

bool is_ip_literal(std::string_view host) {
  // inet_pton needs a terminated string, which a view does not promise.
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

std::string Url::authority() const {
  bool v6 = host.find(':') != std::string::npos;
  std::string h = v6 ? "[" + host + "]" : host;
  // 443 is the default of both accepted schemes, so the scheme need not be checked.
  if (port == 443) return h;
  return h + ":" + std::to_string(port);
}

Result<Url> parse_secure_url(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return fail("not an absolute URL: " + shown(text));
  Url url;
  url.scheme = lower(text.substr(0, sep));
  if (url.scheme != "https" && url.scheme != "wss")
    return fail("only https:// and wss:// addresses are allowed: " + shown(text));
  std::string_view rest = text.substr(sep + 3);
  // Cut before the authority is split off, so a "/", "?" or "@" inside the fragment cannot affect
  // the later steps.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  if (authority.find('@') != std::string_view::npos) return fail("user information in URLs is not supported");
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("bad IPv6 address in URL: " + shown(text));
    // For "[::1]:8443", close is 4: the host is "::1" and ":8443" is left for the port.
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("bad URL authority: " + shown(text));
      port_text = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (url.host.empty()) return fail("URL without a host: " + shown(text));
  url.host = lower(url.host);
  url.port = 443;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The end check refuses trailing text such as "8443x"; ec covers a missing number or one too
    // big for unsigned.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return fail("bad port in URL: " + shown(text));
    url.port = static_cast<std::uint16_t>(value);
  }
  url.target = target.empty() ? "/" : std::string(target);
  // A query directly after the host still needs a path: "?a=1" becomes "/?a=1".
  if (url.target.front() == '?') url.target.insert(0, "/");
  // Unsigned, so that bytes from 0x80 up pass instead of comparing as negative.
  for (unsigned char c : url.target)
    if (c <= 0x20 || c == 0x7f) return fail("URL contains a blank or control character");
  return url;
}

}  // namespace wavelark::net

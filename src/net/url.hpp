#pragma once
// Absolute URLs of the secure schemes the clients speak, parsed by hand (no Boost.URL dependency),
// and percent-encoding for query strings and form bodies.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wavelark::net {

struct Url {
  std::string scheme;  // lower case: "https" or "wss"
  std::string host;    // without brackets for an IPv6 literal
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"

  // host, or host:port when the port is not the scheme's default (for the Host header).
  std::string authority() const;
};

// Accepts only https:// and wss:// (the clients never speak plain text). A fragment is dropped.
Result<Url> parse_secure_url(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits and "-", "_", ".", "~".
std::string percent_encode(std::string_view text);

// Appends `key=value` (both percent-encoded) to a target, with "?" or "&" as needed.
void append_query(std::string& target, std::string_view key, std::string_view value);

// Whether `host` is an IPv4 or IPv6 literal (no SNI is sent for those).
bool is_ip_literal(std::string_view host);

}  // namespace wavelark::net

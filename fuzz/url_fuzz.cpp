// Addresses from the environment and from Twitch's answers: URLs, chat addresses with their ports, and query
// encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "net/url.hpp"
#include "twitch/endpoints.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto url = net::parse_secure_url(text)) {
    if (url->scheme != "https" && url->scheme != "wss") std::abort();
    if (url->target.empty() || url->target.front() != '/') std::abort();
    (void)url->authority();
    (void)net::is_ip_literal(url->host);
  }
  std::string target = "/x";
  net::append_query(target, text, text);
  // The same text as every overridable Twitch address.
  (void)twitch::Endpoints::from([&](std::string_view) -> std::optional<std::string> { return text; });
  return 0;
}

/*
 * Builds the set of Twitch addresses by laying optional overrides over the built-in defaults. Each
 * override is looked up by name, checked and normalised by a helper, and written into a local
 * Endpoints. The first bad one ends the build with its error text, so a caller gets a complete set
 * or none.
 */
#include "twitch/endpoints.hpp"

#include <charconv>
#include <cstdlib>

#include "net/url.hpp"

namespace wavelark::twitch {

namespace {

// A base URL: https/wss only, kept without a trailing slash so callers append "/path".
Status apply_url(std::string& target, std::string_view var, std::string_view scheme,
                 const std::optional<std::string>& value) {
  if (!value || value->empty()) return {};
  auto url = net::parse_secure_url(*value);
  // The scheme has to be the one this variable needs, not just a secure one: a wss address for an
  // https endpoint is refused.
  if (!url || url->scheme != scheme)
    return fail(std::string(var) + (scheme == "https" ? " must be an " : " must be a ") + std::string(scheme) +
                ":// address");
  std::string v = *value;
  while (v.size() > scheme.size() + 3 && v.back() == '/') v.pop_back();
  target = std::move(v);
  return {};
}

Status apply_irc(Endpoints& e, const std::optional<std::string>& value) {
  if (!value || value->empty()) return {};
  static constexpr std::string_view var = "WAVELARK_TWITCH_IRC";
  std::string_view v = *value;
  const auto bad = [] { return fail(std::string(var) + " must be a TLS chat address: host:port or ircs://host:port"); };
  if (auto sep = v.find("://"); sep != std::string_view::npos) {
    std::string scheme(v.substr(0, sep));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "ircs") return bad();
    v = v.substr(sep + 3);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  }
  if (v.find_first_of("/?#@ ") != std::string_view::npos) return bad();
  std::string host;
  std::uint16_t port = 6697;
  if (!v.empty() && v.front() == '[') {
    auto close = v.find(']');
    if (close == std::string_view::npos) return bad();
    // The brackets are dropped: "[::1]:7000" gives host "::1" and port 7000.
    host = std::string(v.substr(1, close - 1));
    v = v.substr(close + 1);
    if (!v.empty() && v.front() != ':') return bad();
    if (!v.empty())
      v.remove_prefix(1);
    else
      v = {};
    if (v.empty()) v = "6697";
  } else {
    // Without a colon the whole text is the host, and the default port goes through the same
    // parsing as a given one.
    auto colon = v.rfind(':');
    host = std::string(v.substr(0, colon));
    v = colon == std::string_view::npos ? std::string_view("6697") : v.substr(colon + 1);
  }
  unsigned p = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
  // The number must use up the whole text and fit a port: "6697x", "0" and "70000" are all
  // refused.
  if (host.empty() || ec != std::errc{} || end != v.data() + v.size() || p == 0 || p > 65535) return bad();
  port = static_cast<std::uint16_t>(p);
  // Written only after every check, so host and port change together or not at all.
  e.irc_host = std::move(host);
  e.irc_port = port;
  return {};
}

}  // namespace

Result<Endpoints> Endpoints::from(const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  Endpoints e;
  if (auto st = apply_url(e.oauth_url, "WAVELARK_TWITCH_OAUTH_URL", "https", lookup("WAVELARK_TWITCH_OAUTH_URL")); !st)
    return fail(st.error());
  if (auto st = apply_url(e.helix_url, "WAVELARK_TWITCH_HELIX_URL", "https", lookup("WAVELARK_TWITCH_HELIX_URL")); !st)
    return fail(st.error());
  if (auto st = apply_irc(e, lookup("WAVELARK_TWITCH_IRC")); !st) return fail(st.error());
  if (auto st =
          apply_url(e.eventsub_url, "WAVELARK_TWITCH_EVENTSUB_URL", "wss", lookup("WAVELARK_TWITCH_EVENTSUB_URL"));
      !st)
    return fail(st.error());
  if (auto st = apply_url(e.gql_url, "WAVELARK_TWITCH_GQL_URL", "https", lookup("WAVELARK_TWITCH_GQL_URL")); !st)
    return fail(st.error());
  return e;
}

Result<Endpoints> Endpoints::from_env() {
  return from([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
    return std::nullopt;
  });
}

}  // namespace wavelark::twitch

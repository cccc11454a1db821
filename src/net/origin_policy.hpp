#pragma once
// Who may talk to a loopback server. A web page in the streamer's browser can reach 127.0.0.1 too, by
// its own origin or through a DNS name rebound to 127.0.0.1; these rules keep such pages out while OBS,
// the Stream Deck plugin and other programs (which send no Origin) are served.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavelark::net {

// Whether a Host header names this server: "127.0.0.1" or "localhost" (any letter case), with this
// port or without one. Anything else is a name the browser resolved for some other site.
bool host_is_local(std::string_view host, std::uint16_t port);

// Whether a WebSocket upgrade may go ahead: no Origin at all (a program), or the server's own origin
// ("http://127.0.0.1:{port}" or "http://localhost:{port}").
bool websocket_origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);

// The Access-Control-Allow-Origin value for an answer: "*" when `allowed` holds "*"; the request's
// Origin when `allowed` names it exactly; empty (no header) otherwise.
std::string_view cors_allow_origin(const std::vector<std::string>& allowed, std::optional<std::string_view> origin);

}  // namespace wavelark::net

#pragma once
// The overlay server: the page OBS loads at "/", the "/ws" WebSocket that pushes every play to it, and the
// media files at "/media/{id}". Bound to 127.0.0.1 at the hub's port only.
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net/http_server.hpp"
#include "overlay/overlay_hub.hpp"

namespace boost::asio {
class io_context;
}

namespace wavelark::overlay {

// The overlay page, built into the program.
std::string_view overlay_page_html();

// The route table (also used by tests and benchmarks that bind their own port).
std::vector<net::Route> overlay_routes(std::shared_ptr<OverlayHub> hub);

// The app window's own origin: the only other origin allowed to read the overlay's answers (the window's
// preview reads a clip's pixels).
inline constexpr std::string_view kAppWindowOrigin = "wavelark://localhost";

// The server's options for `port`: page and media readable by this origin and the app window only, the
// connection policy's limits. Tests and benchmarks bind with these too.
net::ServerOptions server_options(std::uint16_t port);

// One page's WebSocket: forwards every play published after it connected; closes the connection (the page
// then reconnects) when it falls more than 64 plays behind, saying so on stderr; hands the page's reports
// of plays it could not show to the hub, at most one per play sent; ends when the page closes.
boost::asio::awaitable<void> handle_socket(std::shared_ptr<net::ServerWebSocket> socket,
                                           std::shared_ptr<OverlayHub> hub);

// A page's report of a play it could not show: {"type":"play-failed","id":clip id,"mediaType":...,
// "code":the browser's MediaError code, 0 for an image}. None for any other message (at most 1 KiB read).
std::optional<PagePlayFailure> read_page_report(std::string_view text);

// Binds 127.0.0.1:{hub port} and serves until the process ends. Errors: "Overlay server bind failed on
// 127.0.0.1:{port}: {system text}" and "Overlay server error: {text}"; either also leaves the hub's failure
// (bind_failure_reason, or that the overlay stopped) for the front end.
boost::asio::awaitable<Status> start_server(std::shared_ptr<OverlayHub> hub, boost::asio::io_context& io);
// What the streamer reads when the port could not be taken: another program holds it, or the system's text.
std::string bind_failure_reason(std::uint16_t port, const std::string& system_text);

// Runs start_server as a detached task; a failure is written to stderr as one line "overlay server: {e}"
// and the rest of the application carries on.
void spawn_server(std::shared_ptr<OverlayHub> hub, boost::asio::io_context& io);

}  // namespace wavelark::overlay

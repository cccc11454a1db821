// The WebSocket client of fuzz builds. clang 16 cannot compile the real one against Boost 1.81, and no
// fuzz target opens a WebSocket to the network: code that would connect finds the connection refused.
#include "net/ws_client.hpp"

namespace wavelark::net {

boost::asio::awaitable<Result<std::shared_ptr<WsClient>>> connect_wss(std::string, WsOptions) {
  co_return fail(std::string("WebSocket connections are not available in fuzz builds"));
}

}  // namespace wavelark::net

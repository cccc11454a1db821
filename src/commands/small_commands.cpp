#include "commands/small_commands.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "overlay/overlay_hub.hpp"
#include "shell/identity.hpp"

namespace wavelark::commands {

std::string to_json(const OverlayInfo& info) {
  nlohmann::ordered_json j;
  j["url"] = info.url;
  j["port"] = info.port;
  j["running"] = info.running;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status complete_setup(app::AppState& state) {
  auto db = state.db.lock();
  return db::set_setting(*db, "setup_complete", "1");
}

std::string get_app_version() { return std::string(identity::kVersion); }

OverlayInfo get_overlay_info(app::AppState& state) {
  // The hub's port is fixed at start-up, so no lock is needed.
  const std::uint16_t port = state.overlay ? state.overlay->port() : 0;
  return OverlayInfo{"http://127.0.0.1:" + std::to_string(port) + "/", port, true};
}

}  // namespace wavelark::commands

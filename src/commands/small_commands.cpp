#include "commands/small_commands.hpp"

#include "db/connection.hpp"
#include "overlay/overlay_hub.hpp"
#include "common/identity.hpp"

namespace wavelark::commands {

Status complete_setup(core::AppState& state) {
  auto db = state.db.lock();
  return db::set_setting(*db, "setup_complete", "1");
}

std::string get_app_version() { return std::string(identity::kVersion); }

models::OverlayInfo get_overlay_info(core::AppState& state) {
  // The hub's port is fixed at start-up, so no lock is needed.
  return models::overlay_info(state.overlay ? state.overlay->port() : 0);
}

}  // namespace wavelark::commands

#include "window_api/small_commands.hpp"
#include "core/stored_settings.hpp"

#include "common/identity.hpp"
#include "db/connection.hpp"
#include "overlay/overlay_hub.hpp"

namespace wavelark::window_api {

Status complete_setup(core::AppState& state) {
  auto db = state.db.lock();
  return core::write(*db, core::settings::setup_complete, true);
}

std::string get_app_version() { return std::string(identity::kVersion); }

models::OverlayInfo get_overlay_info(core::AppState& state) {
  // The hub's port is fixed at start-up, so no lock is needed; its failure has a lock of its own.
  if (!state.overlay) return models::overlay_info(0);
  return models::overlay_info(state.overlay->port(), state.overlay->failure());
}

}  // namespace wavelark::window_api

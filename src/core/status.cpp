#include "core/status.hpp"

namespace wavelark::core {

RuntimeStatus get_status(AppState& state) {
  RuntimeStatus copy = *state.status.lock();
  auto db = state.db.lock();
  auto setup_complete = db::get_setting(*db, "setup_complete");
  copy.setup_complete = setup_complete && *setup_complete && **setup_complete == "1";
  auto channel = db::get_setting(*db, "channel");
  copy.channel = channel ? *channel : std::nullopt;
  auto bot_login = db::get_setting(*db, "bot_login");
  copy.bot_login = bot_login ? *bot_login : std::nullopt;
  return copy;
}

void emit_status_changed(const App& app, const RuntimeStatus& locked_status) {
  app.emit("status-changed", to_json(locked_status));
}

}  // namespace wavelark::core

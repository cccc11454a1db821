#include "core/status.hpp"
#include "core/stored_settings.hpp"

namespace wavelark::core {

RuntimeStatus get_status(AppState& state) {
  RuntimeStatus copy = *state.status.lock();
  auto db = state.db.lock();
  copy.setup_complete = read_or_missing(*db, settings::setup_complete);
  auto channel = db::get_setting(*db, settings::channel.key);
  copy.channel = channel ? *channel : std::nullopt;
  auto bot_login = db::get_setting(*db, settings::bot_login.key);
  copy.bot_login = bot_login ? *bot_login : std::nullopt;
  return copy;
}

void emit_status_changed(const App& app, const RuntimeStatus& locked_status) {
  app.emit("status-changed", to_json(locked_status));
}

}  // namespace wavelark::core

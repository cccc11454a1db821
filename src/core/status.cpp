/*
 * Answers the live status by combining the copy in memory with settings read from the database,
 * and tells the front end of changes. report_database_failure changes the status in memory and
 * emits while it still holds the status lock, as emit_status_changed requires.
 */
#include "core/status.hpp"
#include "core/stored_settings.hpp"

#include <fmt/format.h>

#include "core/read_connection.hpp"
#include "platform/paths.hpp"

namespace wavelark::core {

std::string damaged_database_text() {
  return fmt::format(
      "The database is damaged, so chat commands and timers cannot run. Export a backup now (Settings → Backup & "
      "restore) to keep what can still be read, then quit Wavelark, move “{}” aside, start Wavelark again and "
      "restore that backup.",
      (platform::data_dir_path() / "wavelark.db").string());
}

void report_database_failure(const App& app, std::string_view error) {
  if (!db::is_damaged_database_error(error)) return;
  auto state = app.state();
  if (!state) return;
  std::string text = damaged_database_text();
  auto status = state->status.lock();
  // A repeated report finds its own text already there and stops, without a second event.
  if (status->last_error == text) return;
  status->last_error = std::move(text);
  emit_status_changed(app, *status);
}

RuntimeStatus get_status(const App& app, AppState& state) {
  // The status lock is held only for this copy, so this function has released it before it takes a
  // database lock.
  RuntimeStatus copy = *state.status.lock();
  // Through the reading connection: the status is asked often, and must not wait behind a restore.
  read_db(app, state, [&](db::Connection& db) {
    copy.setup_complete = read_or_missing(db, settings::setup_complete);
    auto channel = db::get_setting(db, settings::channel.key);
    // A failed read and a setting that was never stored both leave the field empty.
    copy.channel = channel ? *channel : std::nullopt;
    auto bot_login = db::get_setting(db, settings::bot_login.key);
    copy.bot_login = bot_login ? *bot_login : std::nullopt;
  });
  return copy;
}

void emit_status_changed(const App& app, const RuntimeStatus& locked_status) {
  app.emit("status-changed", to_json(locked_status));
}

}  // namespace wavelark::core

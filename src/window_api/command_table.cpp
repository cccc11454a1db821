// The command table: one row per command the front end may invoke; a new command is one more row (and its
// argument data in the all-commands test), and the rows of the record types come from their declarations.
// Every command that reads or writes the database is a task: the window's thread never waits for the
// database, whatever holds it (a restore, a batch of chat, a long list).
#include "window_api/command_table.hpp"

#include <fmt/format.h>

#include "backup/backup_commands.hpp"
#include "bot/bot.hpp"
#include "core/read_connection.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"
#include "db/records.hpp"
#include "db/storage.hpp"
#include "engine/automations.hpp"
#include "import/se_import.hpp"
#include "streamdeck/streamdeck.hpp"
#include "window_api/giveaway_commands.hpp"
#include "window_api/media_commands.hpp"
#include "window_api/record_commands.hpp"
#include "window_api/session_commands.hpp"
#include "window_api/small_commands.hpp"

namespace wavelark::window_api {

namespace {

// A record command: one storage call under the database lock, its answer passed through unchanged.
template <auto StorageCall>
constexpr auto under_db_lock = [](core::AppState& s, auto&&... args) {
  auto db = s.db.lock();
  return StorageCall(*db, std::forward<decltype(args)>(args)...);
};

// A list: one storage call on the reading connection, so it does not wait behind a long write.
template <auto StorageCall>
constexpr auto from_reader = [](core::App& a, core::AppState& s) {
  return core::read_db(a, s, [](db::Connection& c) { return StorageCall(c); });
};

// The three rows of a record type, named by its declaration (db/records.hpp): a list from the reading
// connection, an upsert and a delete each one storage call under the database lock. A type whose window
// commands do more says so by a specialisation below.
template <class R>
Row list_row(std::string_view name) {
  return task(name, from_reader<db::list_records<R>>, app_handle, state);
}
template <class R>
Row upsert_row(std::string_view name, std::string_view record_arg) {
  return task(name, under_db_lock<db::upsert_record<R>>, state, arg<R>(record_arg));
}
template <class R>
Row delete_row(std::string_view name) {
  return task(name, under_db_lock<db::delete_record<R>>, state, arg<std::string>("id"));
}

// Timers and giveaways: values the scheduler or the giveaway runner would act on wrongly are refused first.
template <>
Row upsert_row<models::ChatTimer>(std::string_view name, std::string_view record_arg) {
  return task(name, upsert_timer, state, arg<models::ChatTimer>(record_arg));
}
template <>
Row upsert_row<models::Giveaway>(std::string_view name, std::string_view record_arg) {
  return task(name, upsert_giveaway, state, arg<models::Giveaway>(record_arg));
}
// Clips: their files are the media library's.
template <>
Row list_row<models::MediaClip>(std::string_view name) {
  return task(name, list_media, state);
}
template <>
Row upsert_row<models::MediaClip>(std::string_view name, std::string_view record_arg) {
  return task(name, upsert_media, state, arg<models::MediaClip>(record_arg));
}
template <>
Row delete_row<models::MediaClip>(std::string_view name) {
  return task(name, delete_media, state, arg<std::string>("id"));
}

void add_record_rows(std::vector<Row>& rows) {
  db::for_each_record(db::Records{}, [&]<class R>(std::type_identity<R>) {
    const db::WindowCommands& w = db::table_of<R>().window;
    rows.push_back(list_row<R>(w.list));
    rows.push_back(upsert_row<R>(w.upsert, w.record_arg));
    rows.push_back(delete_row<R>(w.remove));
  });
}

std::vector<Row> build_table() {
  std::vector<Row> rows = {
      task(
          "get_status", [](core::App& a, core::AppState& s) { return core::get_status(a, s); }, app_handle, state),
      // Reads no keychain on the way (its answer comes later, with "keychain-changed"), so it is quick.
      task(
          "get_settings",
          [](core::App& a, core::AppState&, std::optional<bool> recheck) {
            return core::get_settings(a, recheck.value_or(false));
          },
          app_handle, state, opt<bool>("recheckKeychain")),
      task(
          "save_settings",
          [](core::App& a, core::AppState&, const core::AppSettings& settings) {
            return core::save_settings(a, settings);
          },
          app_handle, state, arg<core::AppSettings>("settings")),
      task("start_device_login", start_device_login, state, app_handle, arg<std::vector<std::string>>("scopes")),
      task("start_streamer_ads_login", start_streamer_ads_login, state, app_handle),
      ui("cancel_device_login", cancel_device_login, app_handle),
      // Keychain work: off the window's thread.
      task("logout", logout, state, app_handle),
      task(
          "connect_bot", [](core::AppState&, core::App& a) { return connect_bot(a); }, state, app_handle),
      ui(
          "disconnect_bot",
          [](core::AppState&, core::App& a) {
            bot::control_disconnect_bot(a);
            return Status{};
          },
          state, app_handle),
      ui("send_chat", send_chat, state, app_handle, arg<std::string>("message")),
      task("get_active_giveaway", get_active_giveaway, state, app_handle),
      task("list_giveaway_history", list_giveaway_history, state, app_handle, opt<std::int64_t>("limit")),
      task("start_giveaway", start_giveaway, state, app_handle, arg<std::string>("id")),
      task("stop_giveaway", stop_giveaway, state, app_handle),
      task("draw_giveaway", draw_giveaway, state, app_handle),
      task(
          "test_automation", [](core::App& a, const std::string& id) { return engine::test_automation(a, id); },
          app_handle, arg<std::string>("id")),
      ui("get_overlay_info", get_overlay_info, state),
      task("import_media", import_media_task, state, arg<std::string>("path"), opt<std::string>("name")),
      task("test_media", test_media, app_handle, arg<std::string>("id")),
      // Archive reading and long transactions run as tasks, so the window never waits for them.
      task("parse_streamelements_zip", import::parse_streamelements_zip, arg<std::string>("path")),
      task("import_streamelements", import::import_streamelements, state, arg<std::string>("path"),
           arg<std::vector<std::string>>("commandIds"), arg<std::vector<std::string>>("timerIds"),
           arg<std::vector<std::string>>("variableIds"), arg<std::vector<std::string>>("automationIds"),
           arg<std::string>("onCollision")),
      task("export_backup", backup::export_backup, state, arg<std::string>("path")),
      task("preview_backup", backup::preview_backup, arg<std::string>("path")),
      task("restore_backup", backup::restore_backup, state, arg<std::string>("path"), arg<bool>("includeCommands"),
           arg<bool>("includeTimers"), arg<bool>("includeGiveaways"), arg<bool>("includeAutomations"),
           arg<bool>("includeVariables"), arg<bool>("replace")),
      task("complete_setup", complete_setup, state),
      ui("get_app_version", get_app_version),
      task("check_for_update", check_for_update, state),
      task("dismiss_update", dismiss_update, state, arg<std::string>("version")),
      task("reset_app", reset_app, state, app_handle),
      task("check_app_name", check_app_name, app_handle, arg<std::string>("name")),
      task(
          "get_streamdeck_status", [](core::AppState& s) { return streamdeck::status(s); }, state),
      task(
          "install_streamdeck_plugin", [](core::App& a, core::AppState& s) { return streamdeck::install_plugin(a, s); },
          app_handle, state),
      task(
          "set_streamdeck_control",
          [](core::AppState& s, bool enabled) { return streamdeck::set_control_enabled(s, enabled); }, state,
          arg<bool>("enabled")),
  };
  add_record_rows(rows);
  return rows;
}

}  // namespace

const std::vector<Row>& command_table() {
  static const std::vector<Row> rows = build_table();
  return rows;
}

bool dispatch_command(core::App& app, Invocation& invocation) {
  return dispatch_with(command_table(), app, invocation);
}

}  // namespace wavelark::window_api

// The command table: one row per command the front end may invoke. Commands of later modules join it
// as one row each.
#include "commands/command_table.hpp"

#include <fmt/format.h>

#include "app/settings.hpp"
#include "app/status.hpp"
#include "backup/backup_commands.hpp"
#include "commands/small_commands.hpp"
#include "import/se_import.hpp"

namespace wavelark::commands {

namespace {

// Built on the first call and kept until the program ends, so references into it stay valid. In
// each row the items after the callable supply its parameters in order, and the strings are the
// argument keys. import_streamelements takes four string lists in a row and restore_backup six
// booleans, so swapping two keys still compiles but feeds the wrong parameter. Every row here is a
// ui row, which dispatch_with runs before it returns.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      ui("get_status", [](app::AppState& s) { return app::get_status(s); }, state),
      ui("get_settings", [](app::App& a, app::AppState&) { return app::get_settings(a); }, app_handle, state),
      ui("save_settings",
         [](app::App& a, app::AppState&, const app::AppSettings& settings) { return app::save_settings(a, settings); },
         app_handle, state, arg<app::AppSettings>("settings")),
      ui("get_overlay_info", get_overlay_info, state),
      ui("complete_setup", complete_setup, state),
      ui("get_app_version", get_app_version),
      ui("parse_streamelements_zip", import::parse_streamelements_zip, arg<std::string>("path")),
      ui("import_streamelements", import::import_streamelements, state, arg<std::string>("path"),
         arg<std::vector<std::string>>("commandIds"), arg<std::vector<std::string>>("timerIds"),
         arg<std::vector<std::string>>("variableIds"), arg<std::vector<std::string>>("automationIds"),
         arg<std::string>("onCollision")),
      ui("export_backup", backup::export_backup, state, arg<std::string>("path")),
      ui("preview_backup", backup::preview_backup, arg<std::string>("path")),
      ui("restore_backup", backup::restore_backup, state, arg<std::string>("path"), arg<bool>("includeCommands"),
         arg<bool>("includeTimers"), arg<bool>("includeGiveaways"), arg<bool>("includeAutomations"),
         arg<bool>("includeVariables"), arg<bool>("replace")),
  };
  return rows;
}

}  // namespace

// False means no row has that name, and the reply then stays in the invocation for the caller.
// True says only that the command was found; its failure travels through the reply.
bool dispatch_command(app::App& app, Invocation& invocation) { return dispatch_with(table(), app, invocation); }

}  // namespace wavelark::commands

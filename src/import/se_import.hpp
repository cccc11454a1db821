#pragma once
// The import of the candidates the user ticked in the preview, and the two commands of the front end.
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "core/app_state.hpp"
#include "db/connection.hpp"
#include "import/se_preview.hpp"

namespace wavelark::import::se {

// Reads the archive again and writes every selected item (by the preview's ids) as a record, kinds in the
// order commands, timers, variables, automations. A command, variable, automation or timer (same name and
// message) that meets an existing one (as stored before the import began) is left out and counted under "skip", written
// under the existing id under "overwrite". Runs in one transaction: on any failure nothing of it stays.
Result<backup::ImportResult> import_selected(db::Connection& db, const std::filesystem::path& path,
                                             const std::vector<std::string>& command_ids,
                                             const std::vector<std::string>& timer_ids,
                                             const std::vector<std::string>& variable_ids,
                                             const std::vector<std::string>& automation_ids,
                                             const std::string& on_collision);

}  // namespace wavelark::import::se

namespace wavelark::import {

Result<se::SeImportPreview> parse_streamelements_zip(const std::string& path);
// Holds the database lock for the whole import, the reading of the archive included.
Result<backup::ImportResult> import_streamelements(core::AppState& state, const std::string& path,
                                                   const std::vector<std::string>& command_ids,
                                                   const std::vector<std::string>& timer_ids,
                                                   const std::vector<std::string>& variable_ids,
                                                   const std::vector<std::string>& automation_ids,
                                                   const std::string& on_collision);

}  // namespace wavelark::import

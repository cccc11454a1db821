#pragma once
// The backup commands of the front end, run as tasks. Export holds the database lock only while it reads
// the records and restore only while it writes them (in one transaction); the files are written and read
// outside it. Preview touches no shared state.
#include <string>

#include "backup/backup.hpp"
#include "core/app_state.hpp"

namespace wavelark::backup {

Status export_backup(core::AppState& state, const std::string& path);
Result<BackupPreview> preview_backup(const std::string& path);
Result<ImportResult> restore_backup(core::AppState& state, const std::string& path, bool include_commands,
                                    bool include_timers, bool include_giveaways, bool include_automations,
                                    bool include_variables, bool replace);

}  // namespace wavelark::backup

#pragma once
// The backup commands of the front end, run as tasks. Export holds the database lock only while it reads
// the records and restore only while it writes them (in one transaction); the files are written and read
// outside it. Preview touches no shared state.
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "core/app_state.hpp"

namespace wavelark::backup {

// What an export could not take from a damaged database (the labels of the kinds left out); empty when it
// took everything. Written as null then, else as {"leftOut": [...]}.
struct ExportOutcome {
  std::vector<std::string> left_out;
};
std::string to_json(const ExportOutcome& outcome);

Result<ExportOutcome> export_backup(core::AppState& state, const std::string& path);
Result<BackupPreview> preview_backup(const std::string& path);
Result<ImportResult> restore_backup(core::AppState& state, const std::string& path, bool include_commands,
                                    bool include_timers, bool include_giveaways, bool include_automations,
                                    bool include_variables, bool replace);

}  // namespace wavelark::backup

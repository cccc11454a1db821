#include "backup/backup_commands.hpp"

namespace wavelark::backup {

Status export_backup(core::AppState& state, const std::string& path) {
  auto db = state.db.lock();
  return export_to(*db, path, std::chrono::system_clock::now());
}

Result<BackupPreview> preview_backup(const std::string& path) { return preview(path); }

Result<ImportResult> restore_backup(core::AppState& state, const std::string& path, bool include_commands,
                                    bool include_timers, bool include_giveaways, bool include_automations,
                                    bool include_variables, bool replace) {
  auto db = state.db.lock();
  return restore_from(*db, path,
                      RestoreOptions{include_commands, include_timers, include_giveaways, include_automations,
                                     include_variables, replace});
}

}  // namespace wavelark::backup

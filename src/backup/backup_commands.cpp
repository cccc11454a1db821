#include "backup/backup_commands.hpp"

namespace wavelark::backup {

Status export_backup(core::AppState& state, const std::string& path) {
  Result<BackupFile> file = [&] {
    auto db = state.db.lock();
    return collect(*db, std::chrono::system_clock::now());
  }();
  if (!file) return fail(file.error());
  return write_backup(*file, path);
}

Result<BackupPreview> preview_backup(const std::string& path) { return preview(path); }

Result<ImportResult> restore_backup(core::AppState& state, const std::string& path, bool include_commands,
                                    bool include_timers, bool include_giveaways, bool include_automations,
                                    bool include_variables, bool replace) {
  // The file is read and checked before the lock: only the writing holds up the window's database calls.
  auto file = read_backup(path);
  if (!file) return fail(file.error());
  auto db = state.db.lock();
  return restore_records(*db, std::move(*file),
                         RestoreOptions{include_commands, include_timers, include_giveaways, include_automations,
                                        include_variables, replace});
}

}  // namespace wavelark::backup

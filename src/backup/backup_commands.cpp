#include "backup/backup_commands.hpp"

#include <nlohmann/json.hpp>

#include "common/json/json_read.hpp"

namespace wavelark::backup {

std::string to_json(const ExportOutcome& outcome) {
  if (outcome.left_out.empty()) return "null";
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["leftOut"] = outcome.left_out;
  return json_read::compact(j);
}

// A damaged database still gives up what it can read: the streamer is told which kinds are missing.
Result<ExportOutcome> export_backup(core::AppState& state, const std::string& path) {
  ExportOutcome outcome;
  Result<BackupFile> file = [&] {
    auto db = state.db.lock();
    return collect(*db, std::chrono::system_clock::now(), &outcome.left_out);
  }();
  if (!file) return fail(file.error());
  if (auto written = write_backup(*file, path); !written) return fail(written.error());
  return outcome;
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

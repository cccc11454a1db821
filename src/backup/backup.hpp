#pragma once
// Export, preview and restore of backup files, on an open connection that the caller holds locked.
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>

#include "backup/backup_file.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "db/connection.hpp"
#include "db/views.hpp"

namespace wavelark::backup {

struct BackupPreview {
  std::uint64_t commands = 0;
  std::uint64_t timers = 0;
  std::uint64_t giveaways = 0;
  std::uint64_t automations = 0;
  std::uint64_t variables = 0;
  std::string exported_at;

  bool operator==(const BackupPreview&) const = default;
};
const json_read::Schema<BackupPreview>& json_schema(std::type_identity<BackupPreview>);
std::string to_json(const BackupPreview& p);

// Records written per kind; `skipped` counts what an import left out on a name clash (a restore skips
// nothing). The shared result record, written by its own to_json.
using ImportResult = models::ImportResult;
using models::to_json;

// Writes every command, timer, giveaway, automation and variable to a backup file at `path`. The file is
// written beside the target and renamed over it: a failure leaves an earlier backup there untouched. A
// document bigger than restore reads is refused before anything is written.
Status export_to(db::Connection& db, const std::filesystem::path& path, clock::TimePoint now);
// The two halves of export_to, so that only the reading of the records holds the database lock.
Result<BackupFile> collect(db::Connection& db, clock::TimePoint now);
Status write_backup(const BackupFile& file, const std::filesystem::path& path);

Result<BackupPreview> preview(const std::filesystem::path& path);

struct RestoreOptions {
  bool commands = true;
  bool timers = true;
  bool giveaways = true;
  bool automations = true;
  bool variables = true;
  // true: each included kind's records are deleted first and the backup's keep their ids;
  // false: the backup's records are added under new ids.
  bool replace = false;
};

// A merging restore that meets a command or variable name already stored stops with this text at its
// start (the front end offers the replacing restore on it), followed by the name.
inline constexpr std::string_view kNameClash = "This backup holds names that already exist here";
std::string name_clash_text(std::string_view kind, std::string_view name);

// Restores in one transaction: on any failure the database is left as it was.
Result<ImportResult> restore_from(db::Connection& db, const std::filesystem::path& path, const RestoreOptions& opts);
// The same for a backup already read: lets a caller read the file before it takes the database lock.
Result<ImportResult> restore_records(db::Connection& db, BackupFile backup, const RestoreOptions& opts);

}  // namespace wavelark::backup

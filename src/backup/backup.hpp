#pragma once
// Export, preview and restore of backup files, on an open connection that the caller holds locked.
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "backup/backup_file.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "db/connection.hpp"
#include "db/records.hpp"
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
// The two halves of export_to, so that only the reading of the records holds the database lock. With
// `unreadable`, a kind whose table the database can no longer read (a damaged file) is left out of the
// file and its label added there, so a damaged database still gives up what it holds; without, any
// failure fails the whole collection.
Result<BackupFile> collect(db::Connection& db, clock::TimePoint now, std::vector<std::string>* unreadable = nullptr);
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

// How one record type travels through a backup: its list in the file, its switch of a restore, its
// counts. Every record type of db::Records is either BackedUp or NotBackedUp (checked when this compiles),
// so a new type cannot be left out of backups unnoticed.
template <class R>
struct Collection {
  std::vector<R> BackupFile::*records;
  bool RestoreOptions::*include;
  std::uint64_t ImportResult::*imported;
  std::uint64_t BackupPreview::*count;
  std::string_view clash_kind;  // a name clash on a merging restore is reported as this kind; empty: none
  std::string_view label;       // what the streamer calls the kind, in a sentence ("commands")
};

// In the order they are exported and restored.
using BackedUp = db::RecordList<models::ChatCommand, models::ChatTimer, models::Giveaway, models::Automation,
                                models::CustomVariable>;
// Clips name files of the media folder, which a backup does not carry.
using NotBackedUp = db::RecordList<models::MediaClip>;

inline constexpr Collection<models::ChatCommand> collection(std::type_identity<models::ChatCommand>) {
  return {.records = &BackupFile::commands,
          .include = &RestoreOptions::commands,
          .imported = &ImportResult::imported_commands,
          .count = &BackupPreview::commands,
          .clash_kind = "command",
          .label = "commands"};
}
inline constexpr Collection<models::ChatTimer> collection(std::type_identity<models::ChatTimer>) {
  return {.records = &BackupFile::timers,
          .include = &RestoreOptions::timers,
          .imported = &ImportResult::imported_timers,
          .count = &BackupPreview::timers,
          .clash_kind = "",
          .label = "timers"};
}
inline constexpr Collection<models::Giveaway> collection(std::type_identity<models::Giveaway>) {
  return {.records = &BackupFile::giveaways,
          .include = &RestoreOptions::giveaways,
          .imported = &ImportResult::imported_giveaways,
          .count = &BackupPreview::giveaways,
          .clash_kind = "",
          .label = "giveaways"};
}
inline constexpr Collection<models::Automation> collection(std::type_identity<models::Automation>) {
  return {.records = &BackupFile::automations,
          .include = &RestoreOptions::automations,
          .imported = &ImportResult::imported_automations,
          .count = &BackupPreview::automations,
          .clash_kind = "",
          .label = "automations"};
}
inline constexpr Collection<models::CustomVariable> collection(std::type_identity<models::CustomVariable>) {
  return {.records = &BackupFile::variables,
          .include = &RestoreOptions::variables,
          .imported = &ImportResult::imported_variables,
          .count = &BackupPreview::variables,
          .clash_kind = "variable",
          .label = "variables"};
}

template <class... R>
constexpr bool covers_every_record(db::RecordList<R...>) {
  return ((db::is_listed<R, BackedUp> != db::is_listed<R, NotBackedUp>)&&...);
}
static_assert(covers_every_record(db::Records{}),
              "every record type is either backed up or listed in NotBackedUp, and not both");

// A merging restore that meets a command or variable name already stored stops with this text at its
// start (the front end offers the replacing restore on it), followed by the name.
inline constexpr std::string_view kNameClash = "This backup holds names that already exist here";
std::string name_clash_text(std::string_view kind, std::string_view name);

// Restores in one transaction: on any failure the database is left as it was.
Result<ImportResult> restore_from(db::Connection& db, const std::filesystem::path& path, const RestoreOptions& opts);
// The same for a backup already read: lets a caller read the file before it takes the database lock.
Result<ImportResult> restore_records(db::Connection& db, BackupFile backup, const RestoreOptions& opts);

}  // namespace wavelark::backup

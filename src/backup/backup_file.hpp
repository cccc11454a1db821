#pragma once
// The backup file: a ZIP archive whose one entry "backup.json" holds the user's records as a pretty JSON
// document (keys lower case with underscores; the records inside keep their own camelCase forms).
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "backup/zip_archive.hpp"
#include "common/json/json_read.hpp"
#include "common/result.hpp"
#include "db/models.hpp"

namespace wavelark::backup {

inline constexpr std::uint32_t kBackupVersion = 2;

struct BackupFile {
  std::uint32_t version = 0;  // read, never compared: a backup of any version reads the same way
  std::string exported_at;
  std::vector<models::ChatCommand> commands;
  std::vector<models::ChatTimer> timers;
  std::vector<models::Giveaway> giveaways;
  std::vector<models::Automation> automations;
  std::vector<models::CustomVariable> variables;  // older backups have none

  bool operator==(const BackupFile&) const = default;
};
const json_read::Schema<BackupFile>& json_schema(std::type_identity<BackupFile>);

// The document: two spaces per level, a key and its value separated by ": ", non-ASCII as UTF-8, no
// newline at the end.
std::string backup_document(const BackupFile& file);

// Whether a document of `bytes` can be stored as a backup that restore will read (kMaxEntryBytes); the
// refusal says how big it would be and what to do.
Status check_document_size(std::uint64_t bytes);

// The document from its text: strict (a repeated key, a wrongly typed value, anything after the document
// and more than 128 levels of nesting are refused, with line and column).
Result<BackupFile> parse_backup_document(std::string_view text);

// The first entry whose stored name ends with "backup.json" (and is at least that long), read from an
// open archive. Every entry up to it must open without a password.
Result<BackupFile> read_backup(ZipReader& archive);
// The same from a file.
Result<BackupFile> read_backup(const std::filesystem::path& path);

}  // namespace wavelark::backup

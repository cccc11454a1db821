/*
 * Turns a BackupFile into JSON text and back, and finds that text inside a ZIP archive. One schema
 * ties the JSON keys to the struct's fields. Reading runs from a path to an open ZipReader, then
 * to the text of one entry, then through a nesting check to the typed record; the first failure
 * ends it and its text goes up to the caller.
 */
#include "backup/backup_file.hpp"

#include "core/readable_error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wavelark::backup {

namespace jr = json_read;

const jr::Schema<BackupFile>& json_schema(std::type_identity<BackupFile>) {
  static const jr::Schema<BackupFile> schema{
      "BackupFile",
      BackupFile{},
      {jr::field<&BackupFile::version>("version"), jr::field<&BackupFile::exported_at>("exported_at"),
       jr::field<&BackupFile::commands>("commands"), jr::field<&BackupFile::timers>("timers"),
       jr::field<&BackupFile::giveaways>("giveaways"), jr::field<&BackupFile::automations>("automations"),
       jr::field<&BackupFile::variables>("variables", jr::defaulted)}};
  return schema;
}

std::string backup_document(const BackupFile& file) {
  // Strings that are not valid UTF-8 get replacement characters here; with the library's default
  // handler dump would throw instead.
  return jr::write_value(file).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status check_document_size(std::uint64_t bytes) {
  if (bytes <= kMaxEntryBytes) return {};
  constexpr std::uint64_t kMb = 1u << 20;
  // The size is rounded up, so one byte over the limit reads as 129 MB against 128 MB, not as 128
  // against 128.
  return fail(
      fmt::format("This backup would hold {} MB of records, more than the {} MB a backup can hold, so nothing was "
                  "written. Delete commands, timers or variables you no longer need, then back up again.",
                  (bytes + kMb - 1) / kMb, kMaxEntryBytes / kMb));
}

namespace {
std::string bad_backup_document(std::string_view reader_error) {
  return core::readable_file_error("backup.json", "Wavelark’s records", reader_error,
                                   "Choose a backup as “Backup now” wrote it; a file changed by hand or damaged "
                                   "cannot be restored.");
}
}  // namespace

Result<BackupFile> parse_backup_document(std::string_view text) {
  if (auto depth = jr::check_nesting(text); !depth) return fail(bad_backup_document(depth.error()));
  auto file = jr::read_text<BackupFile>(text);
  if (!file) return fail(bad_backup_document(file.error()));
  return file;
}

Result<BackupFile> read_backup(ZipReader& archive) {
  constexpr std::string_view kName = "backup.json";
  for (std::size_t i = 0; i < archive.size(); ++i) {
    if (auto opened = archive.check(i); !opened) return fail(opened.error());
    const std::string& name = archive.name(i);
    // Only the end of the name counts: “old/backup.json” and “my-backup.json” both match,
    // “Backup.json” does not. Entries behind the match are never opened.
    if (!name.ends_with(kName)) continue;
    auto text = archive.read_text(i);
    if (!text) return fail(text.error());
    return parse_backup_document(*text);
  }
  return fail(
      "This ZIP holds no “backup.json”, so it is not a Wavelark backup. Choose a file that “Backup now” wrote.");
}

Result<BackupFile> read_backup(const std::filesystem::path& path) {
  auto archive = ZipReader::open(path);
  if (!archive) return fail(archive.error());
  return read_backup(*archive);
}

}  // namespace wavelark::backup

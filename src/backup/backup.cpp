/*
 * Turns stored records into a backup archive and back. export_to collects the backed-up kinds into
 * a BackupFile and writes it as a ZIP with the single entry backup.json. preview reads such a file
 * and only counts, while restore_from reads it and restore_records writes the chosen kinds in one
 * transaction. The loops run over the BackedUp list, and collection(type) tells them which members
 * belong to a kind.
 */
#include "backup/backup.hpp"

#include "common/uuid.hpp"
#include "db/records.hpp"
#include "db/storage.hpp"

namespace wavelark::backup {

namespace jr = json_read;

const jr::Schema<BackupPreview>& json_schema(std::type_identity<BackupPreview>) {
  static const jr::Schema<BackupPreview> schema{
      "BackupPreview",
      BackupPreview{},
      {jr::field<&BackupPreview::commands>("commands"), jr::field<&BackupPreview::timers>("timers"),
       jr::field<&BackupPreview::giveaways>("giveaways"), jr::field<&BackupPreview::automations>("automations"),
       jr::field<&BackupPreview::variables>("variables"), jr::field<&BackupPreview::exported_at>("exportedAt")}};
  return schema;
}
std::string to_json(const BackupPreview& p) { return jr::write_compact(p); }

// With unreadable given, a kind whose read fails as a damaged database is named there and left
// empty in the file, and the other kinds are still read. Without it, as in export_to, the same
// error fails the whole collection.
Result<BackupFile> collect(db::Connection& db, clock::TimePoint now, std::vector<std::string>* unreadable) {
  BackupFile file;
  file.version = kBackupVersion;
  file.exported_at = clock::rfc3339_utc(now);
  Status read;
  db::for_each_record(BackedUp{}, [&]<class R>(std::type_identity<R> type) {
    // The loop still visits the remaining kinds after a failure; skipping them keeps the first
    // error.
    if (!read) return;
    auto records = db::list_records<R>(db);
    if (records)
      file.*collection(type).records = std::move(*records);
    else if (unreadable && db::is_damaged_database_error(records.error()))
      unreadable->emplace_back(collection(type).label);
    else
      read = fail(records.error());
  });
  if (!read) return fail(read.error());
  return file;
}

Status write_backup(const BackupFile& file, const std::filesystem::path& path) {
  const std::string document = backup_document(file);
  // Checked before zipping and replacing, so a document over the limit leaves an existing file at
  // path untouched.
  if (auto fits = check_document_size(document.size()); !fits) return fits;
  auto archive = zip_one_entry("backup.json", document);
  if (!archive) return fail(archive.error());
  return replace_file(path, *archive);
}

Status export_to(db::Connection& db, const std::filesystem::path& path, clock::TimePoint now) {
  auto file = collect(db, now);
  if (!file) return fail(file.error());
  return write_backup(*file, path);
}

Result<BackupPreview> preview(const std::filesystem::path& path) {
  auto file = read_backup(path);
  if (!file) return fail(file.error());
  BackupPreview p;
  db::for_each_record(BackedUp{}, [&]<class R>(std::type_identity<R> type) {
    const auto& c = collection(type);
    p.*c.count = ((*file).*c.records).size();
  });
  p.exported_at = file->exported_at;
  return p;
}

std::string name_clash_text(std::string_view kind, std::string_view name) {
  return std::string(kNameClash) + " (the " + std::string(kind) + " “" + std::string(name) +
         "”). Nothing was restored.";
}

namespace {

// One kind: with `replace`, every stored record of it goes first; then the backup's records are written
// (under new ids unless replacing). The count is of records written.
template <class R>
Status restore_kind(db::Connection& db, std::vector<R>& records, bool replace, std::uint64_t& count,
                    std::string_view kind) {
  if (replace) {
    auto stored = db::list_records<R>(db);
    if (!stored) return fail(stored.error());
    for (const auto& r : *stored)
      if (auto d = db::delete_record<R>(db, r.id); !d) return d;
  }
  for (auto& r : records) {
    // A merge gives each record a new id so that it cannot overwrite a stored record with the same
    // one.
    if (!replace) r.id = new_uuid_v4();
    std::string name;
    // Copied before the record is moved into the upsert, because the clash message needs it.
    if constexpr (requires { r.name; }) name = r.name;
    if (auto w = db::upsert_record(db, std::move(r)); !w) {
      // A clash on a name column gets the readable text, if the kind has a label. Returning an
      // error makes the transaction in restore_records undo earlier writes, as that text promises.
      if (!kind.empty() && w.error().starts_with("UNIQUE constraint failed:") && w.error().ends_with(".name"))
        return fail(name_clash_text(kind, name));
      return fail(w.error());
    }
    ++count;
  }
  return {};
}

}  // namespace

Result<ImportResult> restore_from(db::Connection& db, const std::filesystem::path& path, const RestoreOptions& opts) {
  auto file = read_backup(path);
  if (!file) return fail(file.error());
  return restore_records(db, std::move(*file), opts);
}

Result<ImportResult> restore_records(db::Connection& db, BackupFile backup, const RestoreOptions& opts) {
  return db.transaction([&]() -> Result<ImportResult> {
    ImportResult result;
    Status restored;
    db::for_each_record(BackedUp{}, [&]<class R>(std::type_identity<R> type) {
      const auto& c = collection(type);
      // A kind left out of the options is neither cleared nor written, even when replacing.
      if (!restored || !(opts.*c.include)) return;
      restored = restore_kind(db, backup.*c.records, opts.replace, result.*c.imported, c.clash_kind);
    });
    if (!restored) return fail(restored.error());
    return result;
  });
}

}  // namespace wavelark::backup

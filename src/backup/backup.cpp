#include "backup/backup.hpp"

#include "common/uuid.hpp"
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

Result<BackupFile> collect(db::Connection& db, clock::TimePoint now) {
  BackupFile file;
  file.version = kBackupVersion;
  file.exported_at = clock::rfc3339_utc(now);
  auto commands = db::list_commands(db);
  if (!commands) return fail(commands.error());
  auto timers = db::list_timers(db);
  if (!timers) return fail(timers.error());
  auto giveaways = db::list_giveaways(db);
  if (!giveaways) return fail(giveaways.error());
  auto automations = db::list_automations(db);
  if (!automations) return fail(automations.error());
  auto variables = db::list_variables(db);
  if (!variables) return fail(variables.error());
  file.commands = std::move(*commands);
  file.timers = std::move(*timers);
  file.giveaways = std::move(*giveaways);
  file.automations = std::move(*automations);
  file.variables = std::move(*variables);
  return file;
}

Status write_backup(const BackupFile& file, const std::filesystem::path& path) {
  const std::string document = backup_document(file);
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
  return BackupPreview{file->commands.size(),    file->timers.size(),    file->giveaways.size(),
                       file->automations.size(), file->variables.size(), file->exported_at};
}

std::string name_clash_text(std::string_view kind, std::string_view name) {
  return std::string(kNameClash) + " (the " + std::string(kind) + " “" + std::string(name) +
         "”). Nothing was restored.";
}

namespace {

// One kind: with `replace`, every stored record of it goes first; then the backup's records are written
// (under new ids unless replacing). The count is of records written.
template <class R, class List, class Delete, class Upsert>
Status restore_kind(db::Connection& db, std::vector<R>& records, bool replace, List list, Delete remove, Upsert upsert,
                    std::uint64_t& count, std::string_view kind = {}) {
  if (replace) {
    auto stored = list(db);
    if (!stored) return fail(stored.error());
    for (const auto& r : *stored)
      if (auto d = remove(db, r.id); !d) return d;
  }
  for (auto& r : records) {
    if (!replace) r.id = new_uuid_v4();
    std::string name;
    if constexpr (requires { r.name; }) name = r.name;
    if (auto w = upsert(db, std::move(r)); !w) {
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
  auto file = &backup;
  return db.transaction([&]() -> Result<ImportResult> {
    ImportResult result;
    if (opts.commands)
      if (auto s = restore_kind(db, file->commands, opts.replace, db::list_commands, db::delete_command,
                                db::upsert_command, result.imported_commands, "command");
          !s)
        return fail(s.error());
    if (opts.timers)
      if (auto s = restore_kind(db, file->timers, opts.replace, db::list_timers, db::delete_timer, db::upsert_timer,
                                result.imported_timers);
          !s)
        return fail(s.error());
    if (opts.giveaways)
      if (auto s = restore_kind(db, file->giveaways, opts.replace, db::list_giveaways, db::delete_giveaway,
                                db::upsert_giveaway, result.imported_giveaways);
          !s)
        return fail(s.error());
    if (opts.automations)
      if (auto s = restore_kind(db, file->automations, opts.replace, db::list_automations, db::delete_automation,
                                db::upsert_automation, result.imported_automations);
          !s)
        return fail(s.error());
    if (opts.variables)
      if (auto s = restore_kind(db, file->variables, opts.replace, db::list_variables, db::delete_variable,
                                db::upsert_variable, result.imported_variables, "variable");
          !s)
        return fail(s.error());
    return result;
  });
}

}  // namespace wavelark::backup

/*
 * Turns the items ticked in the preview into stored records, one kind after another inside a
 * single transaction. For each kind the archive is opened afresh, its contents are parsed, and an
 * entry is kept only if the id derived for it is among the selected ones. A kept entry is shaped
 * into a record and compared with the records listed before that kind was written; the clash mode
 * then decides between leaving it out, reusing the stored id and giving it a new one. The ids must
 * come out exactly as in the preview, or ticked items would silently be missed.
 */
#include "import/se_import.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "db/storage.hpp"

namespace wavelark::import::se {
namespace {

using Ids = std::unordered_set<std::string>;

// An empty selection gives an empty set, so nothing of that kind is imported; an id listed twice
// counts once.
Ids set_of(const std::vector<std::string>& ids) { return Ids(ids.begin(), ids.end()); }

// Maps the numeric level to a permission by bands that do not overlap: 1499 gives "mod", 450 gives
// "sub", 300 gives "vip". A level below the bands, such as 250, falls through to "everyone".
std::string permission_of(std::int64_t access_level) {
  if (access_level == 1500) return "broadcaster";
  if (access_level >= 500 && access_level <= 1499) return "mod";
  if (access_level >= 400 && access_level <= 499) return "sub";
  if (access_level >= 300 && access_level <= 399) return "vip";
  return "everyone";
}

// `neither` stands for any text other than the two known ones: a colliding item is then written
// under a new id, just like one that meets nothing.
enum class Clash { skip, overwrite, neither };

// Each kind reads the archive afresh, as a change of the file between kinds would show.
Result<backup::ZipReader> reopen(const std::filesystem::path& path) { return backup::ZipReader::open(path); }

}  // namespace

Result<backup::ImportResult> import_selected(db::Connection& db, const std::filesystem::path& path,
                                             const std::vector<std::string>& command_ids,
                                             const std::vector<std::string>& timer_ids,
                                             const std::vector<std::string>& variable_ids,
                                             const std::vector<std::string>& automation_ids,
                                             const std::string& on_collision) {
  // The comparison is exact, so "Skip" with a capital does not select `skip`.
  const Clash clash = on_collision == "skip"        ? Clash::skip
                      : on_collision == "overwrite" ? Clash::overwrite
                                                    : Clash::neither;
  // Opened before the transaction starts, so an archive that cannot be opened is reported without
  // touching the database.
  auto archive = reopen(path);
  if (!archive) return fail(archive.error());

  return db.transaction([&]() -> Result<backup::ImportResult> {
    // Nothing changes these lists afterwards, so the iterators found in them stay valid while
    // records are written. Entries are compared with stored records, not with one another.
    auto existing_commands = db::list_commands(db);
    if (!existing_commands) return fail(existing_commands.error());
    auto existing_variables = db::list_variables(db);
    if (!existing_variables) return fail(existing_variables.error());
    auto existing_automations = db::list_automations(db);
    if (!existing_automations) return fail(existing_automations.error());

    backup::ImportResult result;

    // Commands.
    {
      const Ids wanted = set_of(command_ids);
      auto text = read_zip_file(*archive, "custom-commands.json");
      if (!text) return fail(text.error());
      // A successful read without text means this kind has nothing to import; only a failed read
      // ends the import.
      if (*text) {
        auto commands = read_commands(**text);
        // The list is parsed whatever was ticked, so a malformed one ends the import even when no
        // command is selected.
        if (!commands) return fail(bad_export_file("custom-commands.json", "a list of commands", commands.error()));
        for (const auto& c : *commands) {
          // The same key as `parse_se_archive` builds: the id, or without one the command as
          // spelled in the export, before normalisation.
          if (!wanted.contains(c.id.empty() ? c.command : c.id)) continue;
          models::ChatCommand cmd;
          // Normalised before the search, since the stored name is compared with it character for
          // character.
          cmd.name = db::normalize_command_name(c.command);
          const auto match = std::find_if(existing_commands->begin(), existing_commands->end(),
                                          [&](const models::ChatCommand& e) { return e.name == cmd.name; });
          const bool collides = match != existing_commands->end();
          if (collides && clash == Clash::skip) {
            ++result.skipped;
            continue;
          }
          // `match` is read only when `collides` holds; otherwise it is the end iterator and must
          // not be dereferenced.
          cmd.id = collides && clash == Clash::overwrite ? match->id : new_uuid_v4();
          cmd.response = normalize_se_message(c.reply);
          cmd.enabled = c.enabled;
          cmd.permission = permission_of(c.access_level);
          // A cooldown below 1 is replaced by a default: global 0 and user 30 are stored as 5 and
          // 30.
          cmd.global_cooldown = c.cooldown.global >= 1 ? c.cooldown.global : 5;
          cmd.user_cooldown = c.cooldown.user >= 1 ? c.cooldown.user : 15;
          // `cmd` is moved from here and not read again. A failed write leaves the lambda with its
          // error, which also takes back the records already written.
          if (auto w = db::upsert_command(db, std::move(cmd)); !w) return fail(w.error());
          ++result.imported_commands;
        }
      }
    }

    // A timer has no unique name: one with the same name and message counts as the existing one, so that
    // importing the same export twice under "skip" adds no second copy.
    archive = reopen(path);
    if (!archive) return fail(archive.error());
    {
      // Listed here and not with the others, which is still before the first timer is written.
      auto existing_timers = db::list_timers(db);
      if (!existing_timers) return fail(existing_timers.error());
      const Ids wanted = set_of(timer_ids);
      auto text = read_zip_file(*archive, "timers.json");
      if (!text) return fail(text.error());
      if (*text) {
        auto timers = read_timers(**text);
        if (!timers) return fail(bad_export_file("timers.json", "a list of timers", timers.error()));
        for (const auto& t : *timers) {
          if (!wanted.contains(timer_key(t))) continue;
          const auto interval = effective_interval(t);
          models::ChatTimer timer;
          // The made-up name is also the one compared below, so a nameless timer stored as
          // "Imported 10" is found again by a later import, although the preview labels it "Timer
          // 10".
          timer.name = t.name.empty() ? "Imported " + std::to_string(interval) : t.name;
          timer.message = se_timer_message(t);
          const auto match = std::find_if(
              existing_timers->begin(), existing_timers->end(),
              [&](const models::ChatTimer& e) { return e.name == timer.name && e.message == timer.message; });
          const bool collides = match != existing_timers->end();
          if (collides && clash == Clash::skip) {
            ++result.skipped;
            continue;
          }
          timer.id = collides && clash == Clash::overwrite ? match->id : new_uuid_v4();
          timer.interval_mins = interval;
          timer.min_chat_lines = t.chat_lines;
          timer.enabled = t.enabled;
          // True only with online on and offline off; with both on, or both off, the flag stays
          // false.
          timer.live_only = t.online.enabled && !t.offline.enabled;
          if (auto w = db::upsert_timer(db, std::move(timer)); !w) return fail(w.error());
          ++result.imported_timers;
        }
      }
    }

    archive = reopen(path);
    if (!archive) return fail(archive.error());
    {
      const Ids wanted = set_of(variable_ids);
      auto text = read_zip_file(*archive, "variables.json");
      if (!text) return fail(text.error());
      if (*text) {
        auto variables = read_variables(**text);
        if (!variables) return fail(bad_export_file("variables.json", "a list of variables", variables.error()));
        for (const auto& v : *variables) {
          // Without an id the key is the raw name, as in the preview; the normalised name would
          // miss entries whose spelling normalisation changes.
          if (!wanted.contains(v.id.empty() ? v.name : v.id)) continue;
          models::CustomVariable var;
          var.name = db::normalize_var_name(v.name);
          // A name with nothing left after normalisation is passed over without being counted as
          // skipped; the preview does not list it either.
          if (var.name.empty()) continue;
          const auto match = std::find_if(existing_variables->begin(), existing_variables->end(),
                                          [&](const models::CustomVariable& e) { return e.name == var.name; });
          const bool collides = match != existing_variables->end();
          if (collides && clash == Clash::skip) {
            ++result.skipped;
            continue;
          }
          var.id = collides && clash == Clash::overwrite ? match->id : new_uuid_v4();
          var.value = v.value;
          if (auto w = db::upsert_variable(db, std::move(var)); !w) return fail(w.error());
          ++result.imported_variables;
        }
      }
    }

    archive = reopen(path);
    if (!archive) return fail(archive.error());
    {
      const Ids wanted = set_of(automation_ids);
      // The preview uses the same parser, so the row ids agree. It gives at most one row per
      // trigger, so no two rows can overwrite the same stored automation.
      auto rows = parse_automations_from_archive(*archive);
      if (!rows) return fail(rows.error());
      for (const auto& row : *rows) {
        if (!wanted.contains(row.id)) continue;
        // Trigger and chat action decide a match, not the name: an automation with the same
        // trigger but another action is no clash. With several matches the first in the list is
        // taken.
        const auto match = std::find_if(
            existing_automations->begin(), existing_automations->end(),
            [&](const models::Automation& e) { return e.trigger_type == row.trigger_type && e.action_type == "chat"; });
        const bool collides = match != existing_automations->end();
        if (collides && clash == Clash::skip) {
          ++result.skipped;
          continue;
        }
        // The values go by position, and the first five are all texts, so two of them exchanged
        // would still compile.
        models::Automation automation{collides && clash == Clash::overwrite ? match->id : new_uuid_v4(),
                                      row.name,
                                      row.trigger_type,
                                      "chat",
                                      row.action_payload,
                                      row.enabled,
                                      0};
        if (auto w = db::upsert_automation(db, std::move(automation)); !w) return fail(w.error());
        ++result.imported_automations;
      }
    }
    // Reached only when every kind went through, so the counts describe a complete import.
    return result;
  });
}

}  // namespace wavelark::import::se

namespace wavelark::import {

// Takes no application state, so it does not take the lock that the import holds.
Result<se::SeImportPreview> parse_streamelements_zip(const std::string& path) { return se::parse_se_zip(path); }

Result<backup::ImportResult> import_streamelements(core::AppState& state, const std::string& path,
                                                   const std::vector<std::string>& command_ids,
                                                   const std::vector<std::string>& timer_ids,
                                                   const std::vector<std::string>& variable_ids,
                                                   const std::vector<std::string>& automation_ids,
                                                   const std::string& on_collision) {
  // `db` must stay alive until the call below has returned, as the connection passed on is the one
  // it guards.
  auto db = state.db.lock();
  return se::import_selected(*db, path, command_ids, timer_ids, variable_ids, automation_ids, on_collision);
}

}  // namespace wavelark::import

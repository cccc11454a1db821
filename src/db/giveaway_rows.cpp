/*
 * Reads and writes giveaway runs and their entries. A run is inserted as 'open' with the winners
 * list '[]', collects entries while viewers join, and becomes 'closed' either together with its
 * winners or without any. The history shows closed runs whose stored winners text is not empty.
 * Each function is a separate step on the caller's connection and opens no transaction, so a
 * caller that needs several of them to hold together must wrap them in Connection::transaction.
 */
#include "db/giveaway_rows.hpp"

#include <sqlite3.h>

namespace wavelark::db {

// Should several runs be open, the one with the greatest started_at wins. That column is read as
// text, and text sorts by its characters, so the stored time format has to sort in time order.
Result<std::optional<GiveawayRunRow>> read_open_giveaway_run(Connection& db) {
  auto st = db.prepare(
      "SELECT id, giveaway_id, status, ends_at, started_at, winners_json FROM giveaway_runs "
      "WHERE status = 'open' ORDER BY started_at DESC LIMIT 1");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // No open run is an ordinary answer, not an error.
  if (!*row) return std::optional<GiveawayRunRow>{};
  GiveawayRunRow r;
  auto id = st->get_text(0);
  if (!id) return fail(id.error());
  auto gid = st->get_text(1);
  if (!gid) return fail(gid.error());
  auto status = st->get_text(2);
  if (!status) return fail(status.error());
  // The one column here that may be NULL: a run without an end time gives an empty optional.
  auto ends = st->get_optional_text(3);
  if (!ends) return fail(ends.error());
  auto started = st->get_text(4);
  if (!started) return fail(started.error());
  auto winners = st->get_text(5);
  if (!winners) return fail(winners.error());
  r.id = std::move(*id);
  r.giveaway_id = std::move(*gid);
  r.status = std::move(*status);
  r.ends_at = std::move(*ends);
  r.started_at = std::move(*started);
  r.winners_json = std::move(*winners);
  return std::optional<GiveawayRunRow>{std::move(r)};
}

// Closes every open run and leaves winners_json alone, so a run still holding '[]' stays out of
// list_giveaway_history. With nothing open it changes no row and still succeeds.
Status close_open_giveaway_runs(Connection& db) {
  return db.exec("UPDATE giveaway_runs SET status = 'closed' WHERE status = 'open'");
}

// Other open runs are not touched; close_open_giveaway_runs is what ends them. An empty `ends_at`
// is stored as NULL, which read_open_giveaway_run gives back as an empty optional.
Status insert_open_giveaway_run(Connection& db, std::string_view run_id, std::string_view giveaway_id,
                                std::string_view started_at, const std::optional<std::string>& ends_at) {
  auto st = db.prepare(
      "INSERT INTO giveaway_runs (id, giveaway_id, status, started_at, ends_at, winners_json) "
      "VALUES (?1, ?2, 'open', ?3, ?4, '[]')");
  if (!st) return fail(st.error());
  st->bind(1, run_id).bind(2, giveaway_id).bind(3, started_at).bind(4, ends_at);
  return st->run();
}

Status store_giveaway_winners(Connection& db, std::string_view run_id, std::string_view winners_json) {
  // Winners and status change in one statement, so no reader finds a closed run whose winners are
  // still to be written. An unknown id matches no row and still counts as success.
  auto st = db.prepare("UPDATE giveaway_runs SET winners_json = ?1, status = 'closed' WHERE id = ?2");
  if (!st) return fail(st.error());
  st->bind(1, winners_json).bind(2, run_id);
  return st->run();
}

Result<std::int64_t> count_giveaway_entries(Connection& db, std::string_view run_id) {
  auto st = db.prepare("SELECT COUNT(*) FROM giveaway_entries WHERE run_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, run_id);
  auto row = st->step();
  if (!row) return fail(row.error());
  // COUNT(*) without grouping yields one row even for an unknown run, with the value 0, so this
  // branch is only a guard.
  if (!*row) return fail(std::string(kNoRows));
  return st->int64(0);
}

Result<std::vector<models::GiveawayWinner>> list_giveaway_entrants(Connection& db, std::string_view run_id) {
  // No ORDER BY: the order of the entrants is up to SQLite, and callers must not rely on it.
  auto st = db.prepare("SELECT user_id, login FROM giveaway_entries WHERE run_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, run_id);
  std::vector<models::GiveawayWinner> out;
  for (;;) {
    auto row = st->step();
    // A failure midway drops the entrants read so far, so a caller never gets a partial list as if
    // it were whole.
    if (!row) return fail(row.error());
    if (!*row) break;
    auto uid = st->get_text(0);
    if (!uid) return fail(uid.error());
    auto login = st->get_text(1);
    if (!login) return fail(login.error());
    out.push_back({std::move(*uid), std::move(*login)});
  }
  return out;
}

Result<bool> add_giveaway_entry(Connection& db, std::string_view run_id, std::string_view user_id,
                                std::string_view login, std::string_view entered_at) {
  auto st =
      db.prepare("INSERT OR IGNORE INTO giveaway_entries (run_id, user_id, login, entered_at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return fail(st.error());
  st->bind(1, run_id).bind(2, user_id).bind(3, login).bind(4, entered_at);
  if (auto r = st->run(); !r) return fail(r.error());
  // OR IGNORE turns a clash with a unique key into a success that changes nothing, so the change
  // count tells the cases apart: 1 for a new entry gives true, 0 for a skipped one gives false. It
  // must be read before another write on this connection replaces it.
  return sqlite3_changes(db.raw()) > 0;
}

Result<AnnouncementSource> read_announcement_source(Connection& db, std::optional<std::string_view> run_id) {
  // Both queries return the same three columns, so the reading below serves either. Without an id
  // the run started last is taken, open or closed.
  auto st = db.prepare(run_id ? "SELECT g.announce_template, g.prize, "
                                "(SELECT COUNT(*) FROM giveaway_entries e WHERE e.run_id = r.id) "
                                "FROM giveaway_runs r JOIN giveaways g ON g.id = r.giveaway_id WHERE r.id = ?1"
                              : "SELECT g.announce_template, g.prize, "
                                "(SELECT COUNT(*) FROM giveaway_entries e WHERE e.run_id = r.id) "
                                "FROM giveaway_runs r JOIN giveaways g ON g.id = r.giveaway_id "
                                "ORDER BY r.started_at DESC LIMIT 1");
  if (!st) return fail(st.error());
  // The query without an id has no ?1; binding to it would fail and make step() report an error.
  if (run_id) st->bind(1, *run_id);
  auto row = st->step();
  if (!row) return fail(row.error());
  // Also reached when the run exists but its giveaway does not, as the inner join then drops the
  // row.
  if (!*row) return fail(std::string(kNoRows));
  auto tmpl = st->get_text(0);
  if (!tmpl) return fail(tmpl.error());
  auto prize = st->get_text(1);
  if (!prize) return fail(prize.error());
  return AnnouncementSource{std::move(*tmpl), std::move(*prize), st->int64(2)};
}

std::vector<models::GiveawayWinner> read_stored_winners(std::string_view json) {
  auto list = models::list_from_json_text<models::GiveawayWinner>(json);
  // Text that does not parse counts as no winners, so one bad row cannot fail a whole history.
  return list ? std::move(*list) : std::vector<models::GiveawayWinner>{};
}

Result<std::vector<models::GiveawayRunHistory>> list_giveaway_history(Connection& db, std::int64_t limit) {
  // The winners are filtered as text: NULL, '' and exactly '[]' are left out before LIMIT counts,
  // so the limit applies to the runs shown. Unreadable text passes the filter and appears with an
  // empty winners list. SQLite takes a negative limit as no limit.
  auto st = db.prepare(
      "SELECT r.id, r.giveaway_id, g.title, g.prize, r.started_at, r.ends_at, r.winners_json, "
      "(SELECT COUNT(*) FROM giveaway_entries e WHERE e.run_id = r.id) "
      "FROM giveaway_runs r JOIN giveaways g ON g.id = r.giveaway_id "
      "WHERE r.status = 'closed' AND r.winners_json IS NOT NULL AND r.winners_json <> '' "
      "AND r.winners_json <> '[]' ORDER BY r.started_at DESC LIMIT ?1");
  if (!st) return fail(st.error());
  st->bind(1, limit);
  std::vector<models::GiveawayRunHistory> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    models::GiveawayRunHistory h;
    auto run_id = st->get_text(0);
    if (!run_id) return fail(run_id.error());
    auto gid = st->get_text(1);
    if (!gid) return fail(gid.error());
    auto title = st->get_text(2);
    if (!title) return fail(title.error());
    auto prize = st->get_text(3);
    if (!prize) return fail(prize.error());
    auto started = st->get_text(4);
    if (!started) return fail(started.error());
    auto ends = st->get_optional_text(5);
    if (!ends) return fail(ends.error());
    auto winners = st->get_text(6);
    if (!winners) return fail(winners.error());
    h.run_id = std::move(*run_id);
    h.giveaway_id = std::move(*gid);
    h.title = std::move(*title);
    h.prize = std::move(*prize);
    h.started_at = std::move(*started);
    h.ends_at = std::move(*ends);
    // COUNT is an integer and never NULL, so it needs no typed read.
    h.entry_count = st->int64(7);
    h.winners = read_stored_winners(*winners);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace wavelark::db

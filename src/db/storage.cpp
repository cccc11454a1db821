/*
 * Generic storage for the record types: each operation takes its table name, key and columns from
 * table_of<R>(), builds the SQL text from them once and runs it on the caller's connection.
 * Columns are matched by position throughout, so SELECT list, INSERT list, parameters and record
 * fields all follow the order of t.columns. Every id and field value travels as a bound parameter.
 * The rest is the name normalisers, the clip deletion that hands back the deleted clip, and the
 * reset that empties the tables.
 */
#include "db/storage.hpp"

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "db/records.hpp"

namespace wavelark::db {
namespace {

// Joins one text per column with ", "; part picks which text, the SELECT expression or the bare
// column name.
std::string column_list(const auto& columns, auto part) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + std::string(part(columns[i]));
  return out;
}

// Uses c.selected, which may be an expression such as COALESCE(overlay_x, 4), where the upsert
// needs the plain name.
template <class R>
std::string build_select() {
  const auto& t = table_of<R>();
  return "SELECT " + column_list(t.columns, [](const auto& c) -> const std::string& { return c.selected; }) + " FROM " +
         std::string(t.table);
}

// INSERT of every column; a row with the same key gets every other column replaced. Other constraint
// failures (a UNIQUE name) are errors and change nothing.
template <class R>
std::string build_upsert() {
  // For columns id, name, value this gives VALUES (?1, ?2, ?3) and "name = excluded.name, value =
  // excluded.value". Column 0 is taken to be the key and is left out of the updates, so the key
  // must be declared first and at least one other column must follow.
  const auto& t = table_of<R>();
  std::string params, updates;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    params += (i ? ", ?" : "?") + std::to_string(i + 1);
    const std::string c(t.columns[i].name);
    if (i > 0) updates.append(i > 1 ? ", " : "").append(c).append(" = excluded.").append(c);
  }
  return "INSERT INTO " + std::string(t.table) + " (" + column_list(t.columns, [](const auto& c) { return c.name; }) +
         ") VALUES (" + params + ") ON CONFLICT(" + std::string(t.key()) + ") DO UPDATE SET " + updates;
}

// The statement must use the id as ?1, and may use it more than once.
Status run_with_id(Connection& db, std::string_view sql, std::string_view id) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, id);
  return st->run();
}

}  // namespace

// Each record type's statement texts are built once (a restore writes thousands of rows under the
// database lock); nothing a user gives is spliced into them.
template <class R>
const std::string& select_sql() {
  static const std::string sql = build_select<R>();
  return sql;
}

// Result columns count from 0, while the parameters bound in upsert_record count from 1. The first
// column that does not convert ends the read, and the partly filled record is dropped.
template <class R>
Result<R> read_record_row(const Statement& row) {
  const auto& t = table_of<R>();
  R record;
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (auto s = t.columns[i].read(row, static_cast<int>(i), record); !s) return fail(s.error());
  return record;
}

template <class R>
Result<std::vector<R>> list_records(Connection& db) {
  // The collation is appended to the order_by text and so applies to its last term.
  static const std::string sql =
      select_sql<R>() + " ORDER BY " + std::string(table_of<R>().order_by) + " COLLATE NOCASE";
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  std::vector<R> out;
  // A step has three outcomes: an error, false when the rows are used up, true for a row. One
  // unreadable row fails the whole list; no shortened list is returned.
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto record = read_record_row<R>(*st);
    if (!record) return fail(record.error());
    out.push_back(std::move(*record));
  }
}

template <class R>
Result<std::optional<R>> get_record(Connection& db, std::string_view id) {
  static const std::string sql = select_sql<R>() + " WHERE " + std::string(table_of<R>().key()) + " = ?1";
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(row.error());
  // A missing row is a success holding no record, which callers can tell from a failure. One step
  // is enough, because the key matches one row at most.
  if (!*row) return std::optional<R>();
  auto record = read_record_row<R>(*st);
  if (!record) return fail(record.error());
  return std::optional<R>(std::move(*record));
}

// Takes the record by value, because preparation and a new id change it before it is bound and
// returned.
template <class R>
Result<R> upsert_record(Connection& db, R record) {
  const auto& t = table_of<R>();
  if (t.prepare)
    if (auto s = t.prepare(record); !s) return fail(s.error());
  // An empty id gets a new one; every record keeps its id in the key column.
  if (record.id.empty()) record.id = new_uuid_v4();
  static const std::string sql = build_upsert<R>();
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  for (std::size_t i = 0; i < t.columns.size(); ++i) t.columns[i].bind(*st, static_cast<int>(i + 1), record);
  if (auto r = st->run(); !r) return fail(r.error());
  return record;
}

// Dependent rows go first, while the rows that lead to them still exist: giveaway_entries holds
// only a run_id, so a giveaway's entries can be found only through its runs.
template <class R>
Status delete_record(Connection& db, std::string_view id) {
  const auto& t = table_of<R>();
  static const std::string sql = "DELETE FROM " + std::string(t.table) + " WHERE " + std::string(t.key()) + " = ?1";
  // A single DELETE is atomic in SQLite by itself and needs no transaction.
  if (t.on_delete.empty()) return run_with_id(db, sql, id);
  return db.transaction([&]() -> Status {
    for (std::string_view dependent : t.on_delete)
      if (auto s = run_with_id(db, dependent, id); !s) return s;
    return run_with_id(db, sql, id);
  });
}

// One instantiation per record type of Records (a type left out here fails to link, not silently).
// NOLINTBEGIN(bugprone-macro-parentheses): the check takes the `>>` closing two templates for one token
// and asks for parentheses around R, which names a type, where they cannot go.
#define WAVELARK_RECORD_STORAGE(R)                                                \
  template const std::string& select_sql<R>();                                    \
  template Result<R> read_record_row<R>(const Statement&);                        \
  template Result<std::vector<R>> list_records<R>(Connection&);                   \
  template Result<std::optional<R>> get_record<R>(Connection&, std::string_view); \
  template Result<R> upsert_record<R>(Connection&, R);                            \
  template Status delete_record<R>(Connection&, std::string_view);
// NOLINTEND(bugprone-macro-parentheses)

WAVELARK_RECORD_STORAGE(models::ChatCommand)
WAVELARK_RECORD_STORAGE(models::ChatTimer)
WAVELARK_RECORD_STORAGE(models::Giveaway)
WAVELARK_RECORD_STORAGE(models::Automation)
WAVELARK_RECORD_STORAGE(models::CustomVariable)
WAVELARK_RECORD_STORAGE(models::MediaClip)

#undef WAVELARK_RECORD_STORAGE

// ---- normalisers ----

std::string normalize_command_name(std::string_view text) {
  // v is a view into t, so the trimmed text must stay alive until the end. "  !!Discord " becomes
  // "discord".
  std::string t = text::trim(text);
  std::string_view v = t;
  while (!v.empty() && v.front() == '!') v.remove_prefix(1);
  return text::to_lower(v);
}

// " Join" and "!JOIN" both become "!join"; blank text stays empty and does not turn into a lone
// "!".
std::string normalize_cmd(std::string_view text) {
  std::string out = text::to_lower(text::trim(text));
  if (!out.empty() && out.front() != '!') out.insert(out.begin(), '!');
  return out;
}

// "${ Count }" loses "${" and "}", leaving " Count ", which is why a second trim follows; the
// result is "count".
std::string normalize_var_name(std::string_view text) {
  const std::string trimmed = text::trim(text);
  std::string_view v = trimmed;
  while (v.starts_with("${")) v.remove_prefix(2);
  while (v.ends_with('}')) v.remove_suffix(1);
  while (v.starts_with('$')) v.remove_prefix(1);
  return text::to_lower(text::trim(v));
}

// ---- media clips ----

Result<std::optional<models::MediaClip>> delete_media(Connection& db, std::string_view id) {
  // Reading and deleting share one transaction, so the returned clip is the row that was deleted.
  // The delete also runs when no clip was found, which still clears commands naming that id.
  return db.transaction([&]() -> Result<std::optional<models::MediaClip>> {
    auto clip = get_media(db, id);
    if (!clip) return clip;
    if (auto s = delete_record<models::MediaClip>(db, id); !s) return fail(s.error());
    return clip;
  });
}

// ---- reset ----

Status factory_reset(Connection& db) {
  // Non-record tables are emptied first, so that rows pointing at a record, as giveaway_runs does
  // at giveaways, can go before it. Table names are joined into one text, run as a whole below.
  std::string sql;
  for (std::string_view table : kNonRecordTables) sql += "DELETE FROM " + std::string(table) + "; ";
  for_each_record(Records{}, [&]<class R>(std::type_identity<R>) {
    sql += "DELETE FROM " + std::string(table_of<R>().table) + "; ";
  });
  return db.transaction([&]() -> Status { return db.exec(sql); });
}

}  // namespace wavelark::db

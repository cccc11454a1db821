/*
 * Wraps SQLite's C calls so that handles are freed by destructors and failures come back as
 * results carrying SQLite's text. A Connection opens the file and prepares Statements; a Statement
 * is bound, then stepped, and its columns are read while step() has just answered true. A failed
 * bind is remembered and surfaces at the next step(), which lets binds be chained without checks.
 * The settings helpers and the file check at the end are built on these same calls.
 */
#include "db/connection.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace wavelark::db {
namespace {

// Words for the typed reads' error texts; SQLITE_NULL takes the default branch.
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_), bind_error_(std::move(o.bind_error_)) {
  // The handle has one owner: were it left in `o`, both destructors would finalize the same
  // statement.
  o.stmt_ = nullptr;
}
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    bind_error_ = std::move(o.bind_error_);
    o.stmt_ = nullptr;
  }
  return *this;
}
Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // An empty view may have no data pointer, which SQLite would store as NULL: an empty text stays ''.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
  // Only the first failure is kept, because later binds in a chain would otherwise overwrite its
  // message.
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK &&
      bind_error_.empty())
    bind_error_ = sqlite3_errmsg(db_);
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}
Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}
Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}
Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Result<bool> Statement::step() {
  // A parameter that was never bound counts as NULL in SQLite, so running after a failed bind
  // would work on wrong values.
  if (!bind_error_.empty()) return fail(bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  // Rows are stepped over and dropped, so a statement that does return some still runs to its end.
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}
std::string Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Must follow sqlite3_column_text: that call may convert the value to UTF-8, and the byte count
  // is that of the converted text. Using the count also keeps any zero bytes inside the text.
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

Result<std::string> Statement::get_text(int col) const {
  const int t = column_type(col);
  // SQLite would convert silently, reading an integer 5 as "5". Checking the stored type first
  // reports it instead, as in "column `value`: expected text, found integer".
  if (t != SQLITE_TEXT)
    return fail(fmt::format("column `{}`: expected text, found {}", column_name(col), type_name(t)));
  return text(col);
}
Result<std::int64_t> Statement::get_int64(int col) const {
  const int t = column_type(col);
  if (t != SQLITE_INTEGER)
    return fail(fmt::format("column `{}`: expected integer, found {}", column_name(col), type_name(t)));
  return int64(col);
}
Result<std::optional<std::string>> Statement::get_optional_text(int col) const {
  // NULL is settled first, since get_text would report it as a wrong type; other mismatches still
  // fail.
  if (is_null(col)) return std::optional<std::string>{};
  auto v = get_text(col);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}
Result<std::optional<std::int64_t>> Statement::get_optional_int64(int col) const {
  if (is_null(col)) return std::optional<std::int64_t>{};
  auto v = get_int64(col);
  if (!v) return fail(v.error());
  return std::optional<std::int64_t>(*v);
}

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& file) {
  return open_flags(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& file) {
  return open_flags(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_flags(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string err = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    // A failed open can still hand back a handle that must be closed; closing null does nothing.
    // The message was copied above because it belongs to the handle.
    sqlite3_close(raw);
    return fail(std::move(err));
  }
  // From here `c` owns the handle, so the failing return below closes it too.
  Connection c(raw);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  int enabled = 0;
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled);
  // SQLite writes the setting now in force to `enabled`, so a request that had no effect is caught
  // here.
  if (!enabled) return fail("foreign key enforcement is not available");
  return c;
}

Connection::Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // sqlite3_close_v2 accepts a connection that still has unfinalized statements and puts off the
    // real close until the last one is finalized, so a Statement may outlive its Connection.
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}
Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a zero-terminated string, which a view does not promise.
  std::string owned(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return fail(std::move(text));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement in `sql` is
  // compiled; batches belong in exec().
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(db_));
  return Statement(db_, stmt);
}

void Connection::undo_step(bool outermost) noexcept {
  // sqlite3_exec directly: exec() builds std::strings, which may throw when memory ran out.
  if (outermost) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow to remove
    // it. Nested steps share one name, and SQLite picks the innermost savepoint that bears it.
    sqlite3_exec(db_, "ROLLBACK TO wavelark_step", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE wavelark_step", nullptr, nullptr, nullptr);
  }
}

// SQLite turns autocommit off from BEGIN or an outermost SAVEPOINT until the transaction ends.
bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

bool is_damaged_database_error(std::string_view error) {
  // Errors travel as text, so the code is recognised by its message. It is searched for, not
  // compared whole, because check_whole_file adds the finding in brackets.
  for (int code : {SQLITE_NOTADB, SQLITE_CORRUPT})
    if (error.find(sqlite3_errstr(code)) != std::string_view::npos) return true;
  // SQLite's text for a damaged schema page (also SQLITE_CORRUPT), as in "malformed database schema (x)".
  return error.find("malformed database schema") != std::string_view::npos;
}

Status check_whole_file(Connection& db) {
  auto st = db.prepare("PRAGMA quick_check(1)");
  auto damaged = [](std::string_view finding) {
    return fail(fmt::format("{} ({})", sqlite3_errstr(SQLITE_CORRUPT), finding));
  };
  // A failure to run the check (say, the file is locked) is no finding about the file: passed on as it is.
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return damaged("the check gave no answer");
  const auto answer = st->text(0);
  // An intact file answers with the single row "ok"; any other text is the first finding, cut to
  // 200 bytes to keep the message short.
  if (answer != "ok") return damaged(answer.substr(0, 200));
  return {};
}

// ---- settings rows ----

Result<std::optional<std::string>> get_setting(Connection& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return fail(row.error());
  // No row is a success with an empty optional, which callers can tell apart from a stored empty
  // text.
  if (!*row) return std::optional<std::string>{};
  auto v = st->get_text(0);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

// The upsert does it in one statement, with no gap between looking for the key and writing it.
Status set_setting(Connection& db, std::string_view key, std::string_view value) {
  auto st = db.prepare(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return fail(st.error());
  st->bind(1, key).bind(2, value);
  return st->run();
}

}  // namespace wavelark::db

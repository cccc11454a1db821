#pragma once
// A thin RAII wrapper over one SQLite connection and its prepared statements. Every value reaches SQL
// through sqlite3_bind_*; nothing given by a user is spliced into a statement's text.
// Errors are SQLite's own message text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace wavelark::db {

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional parameters, 1-based (?1, ?2, ...).
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind_null(int index);

  // Advances: true with a row, false when done, or SQLite's error text.
  Result<bool> step();
  // Runs to completion (for statements without rows).
  Status run();

  // Column access on the current row, 0-based.
  bool is_null(int col) const;
  int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
  std::string column_name(int col) const;
  std::string text(int col) const;
  std::int64_t int64(int col) const;

  // Typed reads that report a stored value of the wrong type as "column `c`: expected T, found U".
  Result<std::string> get_text(int col) const;
  Result<std::int64_t> get_int64(int col) const;
  Result<std::optional<std::string>> get_optional_text(int col) const;
  Result<std::optional<std::int64_t>> get_optional_int64(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string bind_error_;
};

class Connection {
 public:
  // Opens read-write, creating the file, URI names allowed, without SQLite's own mutex (callers serialise),
  // extended result codes on, busy timeout 5000 ms, foreign keys enforced (via sqlite3_db_config).
  static Result<Connection> open(const std::filesystem::path& file);
  // Opens an existing database only to read it (same settings otherwise). Under a write-ahead log such a
  // connection reads the last committed state while another connection writes.
  static Result<Connection> open_read_only(const std::filesystem::path& file);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements separated by ';'. Stops at the first failure.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // All or nothing around `body` (which answers a Result or Status): BEGIN IMMEDIATE ... COMMIT, or, inside
  // a transaction the caller already opened, a savepoint, so that only this step is undone when it fails
  // and the caller's own work stays for the caller to commit or roll back. Every way out that is not the
  // commit undoes the step, a throw from `body` included: a transaction left open would swallow every later
  // write on this connection.
  template <class F>
  auto transaction(F&& body) -> decltype(body()) {
    const bool outermost = !in_transaction();
    if (auto b = exec(outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT wavelark_step"); !b) return std::unexpected(b.error());
    struct Undo {
      Connection& c;
      bool outermost;
      bool armed = true;
      ~Undo() {
        if (armed) c.undo_step(outermost);
      }
    } undo{*this, outermost};
    auto r = body();
    if (!r) return r;
    if (auto c = exec(outermost ? "COMMIT" : "RELEASE wavelark_step"); !c) return std::unexpected(c.error());
    undo.armed = false;
    return r;
  }

  // Whether a transaction is open on this connection.
  bool in_transaction() const;

  std::string last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static Result<Connection> open_flags(const std::filesystem::path& file, int flags);
  // Undoes what transaction() began; never throws (it runs while an exception may be unwinding).
  void undo_step(bool outermost) noexcept;
  sqlite3* db_ = nullptr;
};

// Whether an error text is SQLite's own for a file that is not a database or whose pages are damaged
// ("file is not a database", "database disk image is malformed", "malformed database schema (…)"): no
// retry helps, only another file.
bool is_damaged_database_error(std::string_view error);

// Reads every page of the open database once (SQLite's quick check). A problem fails with SQLite's text for
// a damaged file and the first finding, so is_damaged_database_error holds for it.
Status check_whole_file(Connection& db);

// One row of the settings table by its key: the stored text, nothing when the key has no row.
Result<std::optional<std::string>> get_setting(Connection& db, std::string_view key);
// Inserts the row, or replaces its value (ON CONFLICT(key) DO UPDATE).
Status set_setting(Connection& db, std::string_view key, std::string_view value);

}  // namespace wavelark::db

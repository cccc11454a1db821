#include "db/journal.hpp"

#include <sqlite3.h>

namespace wavelark::db {
namespace {

std::optional<std::string> answer_of(Connection& db, std::string_view pragma) {
  auto st = db.prepare(pragma);
  // A failed prepare, a failed step and an empty result all end as nullopt.
  if (!st || !st->step().value_or(false)) return std::nullopt;
  return st->text(0);
}

}  // namespace

bool is_read_only(Connection& db) { return sqlite3_db_readonly(db.raw(), "main") == 1; }

std::optional<std::string> use_write_ahead_log(Connection& db) { return answer_of(db, "PRAGMA journal_mode = WAL"); }

std::optional<std::string> journal_mode(Connection& db) { return answer_of(db, "PRAGMA journal_mode"); }

}  // namespace wavelark::db

#include "db/grouped.hpp"

#include <sqlite3.h>

namespace wavelark::db {

// The destructors use sqlite3_exec directly: exec() builds std::strings, which may throw when memory ran
// out, and a destructor may run while an exception unwinds.

ReadSnapshot::ReadSnapshot(Connection& db) : db_(db), open_(!db.in_transaction() && db.exec("BEGIN").has_value()) {}

ReadSnapshot::~ReadSnapshot() {
  if (open_) sqlite3_exec(db_.raw(), "COMMIT", nullptr, nullptr, nullptr);
}

WriteBatch::WriteBatch(Connection& db)
    : db_(db), open_(!db.in_transaction() && db.exec("BEGIN IMMEDIATE").has_value()) {}

WriteBatch::~WriteBatch() {
  if (open_) sqlite3_exec(db_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Status WriteBatch::commit() {
  if (!open_) return {};
  open_ = false;
  if (auto committed = db_.exec("COMMIT"); !committed) {
    (void)db_.exec("ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace wavelark::db

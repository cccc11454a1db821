#pragma once
// Statements grouped into one transaction for what the group means together, unlike
// Connection::transaction, whose step is undone as a whole when any part fails.
#include "common/result.hpp"
#include "db/connection.hpp"

namespace wavelark::db {

// One read transaction for as long as it lives, so that several reads describe the same moment. Inside a
// transaction the caller already holds, or when it cannot be begun, it does nothing: the reads are then as
// consistent as the caller's transaction, or each stands alone.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& db);
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  // Ends the transaction: it holds no changes, so ending it only lets go of the snapshot.
  ~ReadSnapshot();

 private:
  Connection& db_;
  bool open_ = false;
};

// Many small writes committed together (one sync of the file instead of one per write), where a write that
// fails is only that write's loss: the others still commit. Begun with BEGIN IMMEDIATE unless the caller
// already holds a transaction or it cannot be begun; then every write stands alone (or with the caller's).
class WriteBatch {
 public:
  explicit WriteBatch(Connection& db);
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  // A batch left without commit() (a throw on the way) is rolled back.
  ~WriteBatch();

  // Commits the batch's writes; when the commit fails, all of them are rolled back and the failure is
  // SQLite's text. Succeeds at once for a batch that began no transaction of its own. Call once.
  Status commit();

 private:
  Connection& db_;
  bool open_ = false;
};

}  // namespace wavelark::db

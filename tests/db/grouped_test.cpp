// Transactions that group statements: a snapshot that several reads share, and a batch of writes that
// commit together while one failing write stays that write's loss.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/grouped.hpp"
#include "temp_db.hpp"

using namespace wavelark;

namespace {

class GroupedTest : public testkit::TempDb {
 protected:
  void SetUp() override {
    TempDb::SetUp();
    exec("PRAGMA journal_mode = WAL");
    exec("CREATE TABLE t (x INTEGER PRIMARY KEY)");
  }
};

}  // namespace

TEST_F(GroupedTest, ReadsInsideOneSnapshotMissAnotherConnectionsCommit) {
  auto other = db::Connection::open(dir_ / "wavelark.db");
  ASSERT_TRUE(other) << other.error();
  {
    const db::ReadSnapshot snapshot(db());
    EXPECT_TRUE(db().in_transaction());
    EXPECT_EQ(count("t"), 0);
    ASSERT_TRUE(other->exec("INSERT INTO t VALUES (1)"));
    EXPECT_EQ(count("t"), 0);
  }
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count("t"), 1);

  // Inside the caller's transaction the snapshot is the caller's, and stays open for the caller to end.
  exec("BEGIN");
  { const db::ReadSnapshot snapshot(db()); }
  EXPECT_TRUE(db().in_transaction());
  exec("COMMIT");
}

TEST_F(GroupedTest, WriteBatchKeepsGoodWritesAndUndoesAnAbandonedBatch) {
  {
    db::WriteBatch batch(db());
    EXPECT_TRUE(db().in_transaction());
    ASSERT_TRUE(db().exec("INSERT INTO t VALUES (1)"));
    EXPECT_FALSE(db().exec("INSERT INTO t VALUES (1)"));  // a duplicate: only this write is lost
    ASSERT_TRUE(db().exec("INSERT INTO t VALUES (2)"));
    EXPECT_TRUE(batch.commit());
  }
  EXPECT_EQ(rows("SELECT x FROM t ORDER BY x"), (std::vector<std::string>{"1", "2"}));

  // A throw between the writes and the commit leaves no transaction open to swallow later writes.
  try {
    db::WriteBatch batch(db());
    ASSERT_TRUE(db().exec("INSERT INTO t VALUES (3)"));
    throw std::runtime_error("a chat line could not be handled");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count("t"), 2);

  // Inside the caller's transaction the writes are the caller's to commit.
  exec("BEGIN");
  {
    db::WriteBatch batch(db());
    ASSERT_TRUE(db().exec("INSERT INTO t VALUES (4)"));
    EXPECT_TRUE(batch.commit());
  }
  EXPECT_TRUE(db().in_transaction());
  exec("ROLLBACK");
  EXPECT_EQ(count("t"), 2);
}

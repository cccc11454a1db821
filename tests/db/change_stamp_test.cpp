// Values derived from the tables are rebuilt when the data changed, and never outlive their connection.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/change_stamp.hpp"
#include "temp_db.hpp"

using namespace wavelark;

namespace {

class StampedCacheTest : public testkit::TempDb {
 protected:
  int builds = 0;
  db::StampedCache<int>::Builder build = [this](db::Connection&) -> Result<int> { return ++builds; };
};

}  // namespace

TEST_F(StampedCacheTest, RebuildsAfterEveryChangeAndOnlyThen) {
  db::StampedCache<int> cache;
  ASSERT_TRUE(db().exec("CREATE TABLE t (x INTEGER)"));
  EXPECT_EQ(**cache.get(db(), build), 1);
  EXPECT_EQ(**cache.get(db(), build), 1);
  ASSERT_TRUE(db().exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(**cache.get(db(), build), 2);
  ASSERT_TRUE(db().exec("SELECT * FROM t"));
  EXPECT_EQ(**cache.get(db(), build), 2);  // reading changes nothing

  // A failed build is reported and not kept.
  ASSERT_TRUE(db().exec("UPDATE t SET x = 2"));
  EXPECT_FALSE(cache.get(db(), [](db::Connection&) -> Result<int> { return fail("no"); }));
  EXPECT_EQ(**cache.get(db(), build), 3);
}

TEST_F(StampedCacheTest, ANewConnectionNeverSeesAClosedOnesValues) {
  db::StampedCache<int> cache;
  const std::filesystem::path file = sqlite3_db_filename(db().raw(), "main");
  for (int round = 1; round <= 5; ++round) {
    // The same file and the same (zero) change count: only the close tells the two apart.
    auto conn = db::Connection::open(file);
    ASSERT_TRUE(conn);
    EXPECT_EQ(**cache.get(*conn, build), round);
    EXPECT_EQ(**cache.get(*conn, build), round);
  }
}

/*
 * Gives each test its own SQLite file and raw SQL helpers that report a failing statement as a
 * test failure. SetUp must have opened the connection before a helper runs, because db()
 * dereferences an optional without checking it.
 */
#pragma once
// A fresh database file in a temporary folder, removed afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/schema.hpp"

namespace wavelark::testkit {

class TempDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, and dir_
    // is taken from it afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "wavelark-db-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto c = db::Connection::open(dir_ / "wavelark.db");
    ASSERT_TRUE(c) << c.error();
    conn_.emplace(std::move(*c));
  }
  void TearDown() override {
    // The connection is closed before its folder is deleted.
    conn_.reset();
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  db::Connection& db() { return *conn_; }

  void exec(const std::string& sql) {
    auto r = db().exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }

  // Every row of a query, columns joined by '|', NULL written as "NULL".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto st = db().prepare(sql);
    EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error());
    if (!st) return out;
    const int n = sqlite3_column_count(st->raw());
    for (;;) {
      // A step gives true for a row and false at the end; an error also ends the loop.
      auto row = st->step();
      EXPECT_TRUE(row) << row.error();
      if (!row || !*row) break;
      std::string line;
      for (int i = 0; i < n; ++i) {
        if (i) line += '|';
        line += st->is_null(i) ? "NULL" : st->text(i);
      }
      out.push_back(line);
    }
    return out;
  }

  std::int64_t count(const std::string& table) {
    auto r = rows("SELECT COUNT(*) FROM " + table);
    // -1 keeps a failed query from passing for an empty table.
    return r.empty() ? -1 : std::stoll(r.front());
  }

  std::filesystem::path dir_;
  std::optional<db::Connection> conn_;
};

}  // namespace wavelark::testkit

#pragma once
// A second connection to the database file that only reads (the file keeps a write-ahead log): the
// window's and the control API's lists read the last committed state without waiting behind a long write
// such as a restore or a batch of chat. Set-up attaches it to the application; without one (an in-memory
// database in tests), readers use the state's `db`. The two are never held together.
#include <utility>

#include "core/app.hpp"
#include "db/connection.hpp"

namespace wavelark::core {

struct ReadConnection {
  explicit ReadConnection(db::Connection c) : conn(std::move(c)) {}
  Guarded<db::Connection> conn;
};

// Runs `read(connection)` on the reading connection, or on `state.db` where there is none; answers what it
// answers.
template <class F>
auto read_db(const App& app, AppState& state, F&& read) {
  if (auto reader = app.attached<ReadConnection>()) {
    auto c = reader->conn.lock();
    return read(*c);
  }
  auto db = state.db.lock();
  return read(*db);
}

}  // namespace wavelark::core

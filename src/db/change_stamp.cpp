#include "db/change_stamp.hpp"

#include <atomic>
#include <string>

#include <sqlite3.h>

namespace wavelark::db {

ChangeStamp change_stamp(Connection& db) {
  ChangeStamp s;
  s.connection = db.raw();
  s.total_changes = sqlite3_total_changes64(db.raw());
  // The pager's data version also moves for commits of other connections, which the change counter does
  // not see.
  unsigned int version = 0;
  if (sqlite3_file_control(db.raw(), nullptr, SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK)
    s.data_version = version;
  return s;
}

}  // namespace wavelark::db

namespace wavelark::db::detail {
namespace {

void never_called(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_null(ctx); }

void run_and_free(void* p) {
  auto* fn = static_cast<std::function<void()>*>(p);
  (*fn)();
  delete fn;
}

}  // namespace

bool watch_close(Connection& db, std::function<void()> on_close) {
  // SQLite destroys a function's user data when the connection closes: a function no statement calls
  // serves as the close notice. Each watcher gets its own name so none replaces another.
  static std::atomic<std::uint64_t> next{0};
  const std::string name = "wl_close_watch_" + std::to_string(next.fetch_add(1));
  auto* fn = new std::function<void()>(std::move(on_close));
  const int rc = sqlite3_create_function_v2(db.raw(), name.c_str(), 0, SQLITE_UTF8, fn, never_called, nullptr, nullptr,
                                            run_and_free);
  // On failure SQLite has already called the destructor, which ran `on_close` once: harmless here, as the
  // caller stores nothing.
  return rc == SQLITE_OK;
}

}  // namespace wavelark::db::detail

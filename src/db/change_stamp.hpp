#pragma once
// A cheap fingerprint of a connection's data: it changes whenever a row of any table changes through this
// connection, and for commits of other connections once this connection has read again (the application
// keeps one connection, and its scheduler reads every few seconds). Readers on a hot path (every chat
// message) keep what they derived from the tables and rebuild it only when the fingerprint moved.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/result.hpp"
#include "db/connection.hpp"

namespace wavelark::db {

struct ChangeStamp {
  const void* connection = nullptr;
  std::int64_t total_changes = -1;
  std::uint64_t data_version = 0;
  bool operator==(const ChangeStamp&) const = default;
};

// The caller holds the connection locked.
ChangeStamp change_stamp(Connection& db);

namespace detail {
// Calls `on_close` when the connection closes. False when SQLite refused (the caller then keeps nothing).
bool watch_close(Connection& db, std::function<void()> on_close);
}  // namespace detail

// Derived values of one connection's data, rebuilt when its change stamp moved. get() is called with the
// connection locked; the cache's own mutex is never held while SQLite runs. An entry leaves with its
// connection, so a new connection at the same address never sees an old connection's values.
template <class T>
class StampedCache {
 public:
  using Builder = std::function<Result<T>(Connection&)>;

  StampedCache() : self_(std::make_shared<Shared>()) {}

  // The current value; `build` runs when there is none for this stamp. A failed build is not kept.
  Result<std::shared_ptr<const T>> get(Connection& db, const Builder& build) {
    const auto stamp = change_stamp(db);
    bool known = false;
    {
      std::lock_guard lock(self_->mu);
      auto it = self_->entries.find(stamp.connection);
      if (it != self_->entries.end()) {
        known = true;
        if (it->second.stamp == stamp) return it->second.value;
      }
    }
    auto built = build(db);
    if (!built) return fail(built.error());
    auto value = std::make_shared<const T>(std::move(*built));
    if (!known) {
      std::weak_ptr<Shared> weak = self_;
      const void* key = stamp.connection;
      if (!detail::watch_close(db, [weak, key] {
            if (auto shared = weak.lock()) {
              std::lock_guard lock(shared->mu);
              shared->entries.erase(key);
            }
          }))
        return value;
    }
    std::lock_guard lock(self_->mu);
    self_->entries[stamp.connection] = Entry{stamp, value};
    return value;
  }

 private:
  struct Entry {
    ChangeStamp stamp;
    std::shared_ptr<const T> value;
  };
  struct Shared {
    std::mutex mu;
    std::unordered_map<const void*, Entry> entries;
  };
  std::shared_ptr<Shared> self_;
};

}  // namespace wavelark::db

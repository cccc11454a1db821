#pragma once
// The one shared state object of the process. Each field sits behind its own plain mutex; a lock is held
// for one short step, never across a co_await or any wait; where two are held, `db` is taken first.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/chat_queue.hpp"
#include "core/control_hub.hpp"
#include "core/runtime_status.hpp"
#include "core/stop_signal.hpp"
#include "db/connection.hpp"
#include "overlay/overlay_hub.hpp"

namespace wavelark::core {

// A value behind its own mutex: `auto g = x.lock(); g->field = ...;`
template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  class Lock {
   public:
    explicit Lock(Guarded& g) : lock_(g.mu_), value_(&g.value_) {}
    T* operator->() { return value_; }
    T& operator*() { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mu_;
  T value_;
};

struct BotHandle {
  std::optional<StopSender> stop_tx;
  // Counts bot starts, so the tasks of one start can tell whether a newer start has taken over. Read and
  // written only while the `status` lock is held too (status first, then bot).
  std::uint64_t start_generation = 0;
};

struct AppState {
  AppState(db::Connection connection, std::shared_ptr<overlay::OverlayHub> overlay_hub,
           std::shared_ptr<core::ControlHub> control_hub)
      : db(std::move(connection)), overlay(std::move(overlay_hub)), control(std::move(control_hub)) {}

  Guarded<db::Connection> db;
  Guarded<RuntimeStatus> status;
  Guarded<std::optional<ChatSender>> chat_tx;
  Guarded<BotHandle> bot;
  const std::shared_ptr<overlay::OverlayHub> overlay;
  const std::shared_ptr<core::ControlHub> control;
};

}  // namespace wavelark::core

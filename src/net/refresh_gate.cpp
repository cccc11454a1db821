/*
 * Merges overlapping runs into one flight and keeps a separate record of the last failure. The
 * first caller of run() creates the flight and leads it; later callers queue a handler in it, and
 * the leader stores the result under the mutex before resuming them. run() neither reads nor
 * writes the failure record, so callers must use held(), hold() and release() themselves.
 * Listeners are called with the mutex free and may call back into the gate.
 */
#include "net/refresh_gate.hpp"

#include <exception>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wavelark::net {

namespace asio = boost::asio;
using Handler = asio::any_completion_handler<void(Result<std::string>)>;

// A caller waiting for the run under way, resumed on its own executor.
struct Waiter {
  asio::any_io_executor executor;
  Handler handler;

  void resume(Result<std::string> result) {
    // Posted rather than called, so the leader does not run a waiter's code inside its own loop.
    auto ex = executor;
    asio::post(ex, [h = std::move(handler), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
  }
};

struct RefreshGate::Flight {
  bool done = false;
  Result<std::string> result;
  std::vector<Waiter> waiters;
};

asio::awaitable<Result<std::string>> RefreshGate::run(Work work) {
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(mu_);
    if (!flight_) {
      flight_ = std::make_shared<Flight>();
      leader = true;
    }
    flight = flight_;
  }

  if (!leader) {
    auto join = [this, flight](auto handler) {
      Waiter waiter{asio::get_associated_executor(handler), Handler(std::move(handler))};
      std::unique_lock lock(mu_);
      // The leader may have finished since the first lock was released. Its waiter list has then
      // been taken already, and a handler added now would never be resumed.
      if (!flight->done) {
        flight->waiters.push_back(std::move(waiter));
        return;
      }
      auto result = flight->result;
      lock.unlock();
      waiter.resume(std::move(result));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<std::string>)>(
        join, asio::use_awaitable);
  }

  Result<std::string> result = fail("refresh did not run");
  try {
    result = co_await work();
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(mu_);
    // Marking the flight done, taking the waiters and clearing flight_ share one lock, so a caller
    // either joins this run or starts a new one.
    flight->done = true;
    flight->result = result;
    waiters.swap(flight->waiters);
    flight_.reset();
  }
  for (auto& w : waiters) w.resume(result);
  co_return result;
}

void RefreshGate::hold(std::string credential, std::string error, std::optional<Clock::time_point> until) {
  HoldListener listener;
  {
    std::lock_guard lock(mu_);
    held_credential_ = std::move(credential);
    held_error_ = error;
    held_until_ = until;
    holding_ = true;
    // Two timed holds in a row count 2; a refusal sets the count back to 0.
    passing_failures_ = until ? passing_failures_ + 1 : 0;
    listener = on_hold_;
  }
  if (listener) listener(error, !until);
}

void RefreshGate::release() {
  ReleaseListener listener;
  std::string error;
  {
    std::lock_guard lock(mu_);
    // A timed hold that has run out still counts, since expiry alone clears nothing.
    const bool was_passing = holding_ && held_until_;
    if (was_passing) {
      error = std::move(held_error_);
      listener = on_release_;
    }
    holding_ = false;
    held_credential_.clear();
    held_error_.clear();
    held_until_.reset();
    passing_failures_ = 0;
  }
  if (listener) listener(error);
}

std::optional<std::string> RefreshGate::held(std::string_view credential, Clock::time_point now) const {
  std::lock_guard lock(mu_);
  if (!holding_ || credential != held_credential_) return std::nullopt;
  // The hold is over at the very moment it names, not just after it.
  if (held_until_ && now >= *held_until_) return std::nullopt;
  return held_error_;
}

unsigned RefreshGate::passing_failures() const {
  std::lock_guard lock(mu_);
  return passing_failures_;
}

void RefreshGate::set_hold_listener(HoldListener listener) {
  std::lock_guard lock(mu_);
  on_hold_ = std::move(listener);
}

void RefreshGate::set_release_listener(ReleaseListener listener) {
  std::lock_guard lock(mu_);
  on_release_ = std::move(listener);
}

}  // namespace wavelark::net

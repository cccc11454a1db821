/*
 * Carries a stop request from a sender to its receivers, which share one state: it reads as stop
 * when the last value sent was true or the sender has closed. send and close change that state
 * under its mutex, then settle runs the callbacks that on_stop queued.
 */
#include "core/stop_signal.hpp"

#include <mutex>
#include <vector>

namespace wavelark::core {
namespace detail {

struct StopState {
  std::mutex mu;
  bool value = false;
  bool closed = false;
  std::vector<std::function<void()>> waiters;

  bool stopped() const { return value || closed; }

  // Runs the waiters outside the lock once the signal reads as stop.
  void settle(std::unique_lock<std::mutex>& lock) {
    if (!stopped()) return;
    // Taken out under the lock, so each queued callback runs once, and run after unlocking, so one
    // may call should_stop or on_stop without blocking on the mutex.
    auto fire = std::move(waiters);
    waiters.clear();
    lock.unlock();
    for (auto& fn : fire) fn();
  }
};

}  // namespace detail

bool StopReceiver::should_stop() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->stopped();
}

void StopReceiver::on_stop(std::function<void()> fn) const {
  // A receiver without a state counts as stopped, so fn runs at once on the calling thread.
  if (!state_) {
    fn();
    return;
  }
  std::unique_lock lock(state_->mu);
  if (state_->stopped()) {
    lock.unlock();
    fn();
    return;
  }
  state_->waiters.push_back(std::move(fn));
}

StopSender& StopSender::operator=(StopSender&& o) noexcept {
  if (this != &o) {
    close();
    state_ = std::move(o.state_);
  }
  return *this;
}

StopSender::~StopSender() { close(); }

void StopSender::send(bool value) {
  if (!state_) return;
  std::unique_lock lock(state_->mu);
  // Sending false clears an earlier true, but callbacks that have already run are not queued
  // again.
  state_->value = value;
  state_->settle(lock);
}

StopReceiver StopSender::subscribe() const { return StopReceiver(state_); }

void StopSender::close() {
  if (!state_) return;
  // Moving the state out makes a second close or a later send do nothing; receivers keep their own
  // hold on it.
  auto s = std::move(state_);
  std::unique_lock lock(s->mu);
  s->closed = true;
  s->settle(lock);
}

std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto s = std::make_shared<detail::StopState>();
  return {StopSender(s), StopReceiver(s)};
}

}  // namespace wavelark::core

/*
 * Puts one mutex around an outbox shared by copyable senders and a single receiver, and adds
 * closing, refusal and a wake-up. The receiver arms a callback with on_ready while nothing waits;
 * the next send that leaves something waiting takes it out under the lock and runs it after
 * unlocking, so it must be armed again each time.
 */
#include "core/chat_queue.hpp"

#include <mutex>

namespace wavelark::core {
namespace detail {

struct ChatQueueState {
  explicit ChatQueueState(ChatLimits limits) : outbox(limits) {}
  std::mutex mu;
  ChatOutbox outbox;
  bool receiver_gone = false;
  std::optional<std::string> refused;
  std::function<void()> ready;
};

namespace {

// Takes the line in and hands back the waiting receiver's wake-up into `ready`, to be called outside the
// lock; without `ready` (the receiver's own line) the wake-up stays armed.
Status accept(ChatQueueState& s, const ChatOutbound& line, std::function<void()>* ready) {
  std::lock_guard lock(s.mu);
  if (s.receiver_gone) return fail(std::string(kChannelClosed));
  if (s.refused) return fail(*s.refused);
  if (auto taken = s.outbox.push(line, ChatOutbox::Clock::now()); !taken) return taken;
  // A blank line is accepted but leaves nothing waiting, so by itself it does not use up the
  // wake-up.
  if (ready && s.outbox.waiting() > 0) *ready = std::exchange(s.ready, nullptr);
  return {};
}

}  // namespace
}  // namespace detail

Status ChatSender::send(const ChatOutbound& line) const {
  std::function<void()> ready;
  auto taken = detail::accept(*state_, line, &ready);
  // Runs with the lock released, because the callback may use the receiver, whose methods take the
  // same mutex.
  if (ready) ready();
  return taken;
}

ChatReceiver::~ChatReceiver() {
  // A moved-from receiver has no state left to close.
  if (state_) close();
}

std::size_t ChatReceiver::close() {
  std::lock_guard lock(state_->mu);
  const std::size_t left = state_->receiver_gone ? 0 : state_->outbox.waiting();
  state_->receiver_gone = true;
  // The fresh outbox also forgets drop counts not yet taken, so call take_dropped first if they
  // matter.
  state_->outbox = ChatOutbox(state_->outbox.limits());
  state_->ready = nullptr;
  return left;
}

Status ChatReceiver::push(const ChatOutbound& line) { return detail::accept(*state_, line, nullptr); }

std::optional<ChatReceiver::TimePoint> ChatReceiver::next_due(TimePoint now, const ChatPace& pace) {
  std::lock_guard lock(state_->mu);
  return state_->outbox.next_due(now, pace);
}

std::optional<ChatOutbound> ChatReceiver::pop(TimePoint now, bool mark_repeats) {
  std::lock_guard lock(state_->mu);
  return state_->outbox.pop(now, mark_repeats);
}

std::optional<std::string> ChatReceiver::refusal() const {
  std::lock_guard lock(state_->mu);
  return state_->refused;
}

std::optional<ChatReceiver::TimePoint> ChatReceiver::expire(TimePoint now) {
  std::lock_guard lock(state_->mu);
  return state_->outbox.expire(now);
}

ChatDropped ChatReceiver::refuse(std::string why) {
  std::lock_guard lock(state_->mu);
  state_->refused = std::move(why);
  return state_->outbox.drop_all();
}

std::optional<ChatOutbound> ChatReceiver::try_receive() { return pop(ChatOutbox::Clock::now()); }

ChatDropped ChatReceiver::take_dropped() {
  std::lock_guard lock(state_->mu);
  return state_->outbox.take_dropped();
}

void ChatReceiver::on_ready(std::function<void()> fn) {
  std::unique_lock lock(state_->mu);
  // Checking and arming under one lock means no line can arrive unnoticed in between. The lock is
  // released before the call so that fn may pop.
  if (state_->outbox.waiting() > 0) {
    lock.unlock();
    fn();
    return;
  }
  state_->ready = std::move(fn);
}

std::pair<ChatSender, ChatReceiver> make_chat_queue(ChatLimits limits) {
  auto s = std::make_shared<detail::ChatQueueState>(limits);
  return {ChatSender(s), ChatReceiver(s)};
}

}  // namespace wavelark::core

#include "core/chat_queue.hpp"

#include <mutex>

namespace wavelark::core {
namespace detail {

struct ChatQueueState {
  std::mutex mu;
  std::deque<ChatOutbound> lines;
  bool receiver_gone = false;
  std::function<void()> ready;
};

}  // namespace detail

Status ChatSender::send(ChatOutbound line) const {
  std::function<void()> ready;
  {
    std::lock_guard lock(state_->mu);
    if (state_->receiver_gone) return fail("channel closed");
    state_->lines.push_back(std::move(line));
    ready = std::move(state_->ready);
    state_->ready = nullptr;
  }
  if (ready) ready();
  return {};
}

ChatReceiver::~ChatReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->receiver_gone = true;
  state_->lines.clear();
  state_->ready = nullptr;
}

std::optional<ChatOutbound> ChatReceiver::try_receive() {
  std::lock_guard lock(state_->mu);
  if (state_->lines.empty()) return std::nullopt;
  auto line = std::move(state_->lines.front());
  state_->lines.pop_front();
  return line;
}

void ChatReceiver::on_ready(std::function<void()> fn) {
  std::unique_lock lock(state_->mu);
  if (!state_->lines.empty()) {
    lock.unlock();
    fn();
    return;
  }
  state_->ready = std::move(fn);
}

std::pair<ChatSender, ChatReceiver> make_chat_queue() {
  auto s = std::make_shared<detail::ChatQueueState>();
  return {ChatSender(s), ChatReceiver(s)};
}

}  // namespace wavelark::core

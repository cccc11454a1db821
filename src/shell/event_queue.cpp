#include "shell/event_queue.hpp"

#include <algorithm>

namespace wavelark::shell {

bool EventQueue::push(std::string_view name, std::string payload) {
  std::lock_guard lock(mu_);
  const bool was_empty = events_.empty();
  const bool chat = name == kChatEvent;
  events_.emplace_back(std::string(name), std::move(payload));
  if (chat && ++chat_in_queue_ > chat_kept_) {
    // The oldest chat line goes; other events keep their place. Non-chat events are few, so it is near
    // the front.
    auto oldest = std::find_if(events_.begin(), events_.end(), [](const Event& e) { return e.first == kChatEvent; });
    events_.erase(oldest);
    --chat_in_queue_;
    ++dropped_;
  }
  return was_empty;
}

std::vector<EventQueue::Event> EventQueue::take() {
  std::lock_guard lock(mu_);
  std::vector<Event> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  chat_in_queue_ = 0;
  return out;
}

std::size_t EventQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace wavelark::shell

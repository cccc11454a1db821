#pragma once
// Events on their way from the core (any thread) to the page (the UI thread). They leave in order, all
// that have gathered in one go, as one script per frame, so a busy chat costs the page one script
// evaluation and one layout per frame instead of one per line. The queue is bounded where that loses
// nothing anyone sees: chat lines beyond what the page shows are let go, oldest first; every other event
// is kept.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wavelark::shell {

class EventQueue {
 public:
  using Event = std::pair<std::string, std::string>;  // name, payload JSON

  // Chat lines, which may be let go.
  static constexpr std::string_view kChatEvent = "chat-message";
  // The dashboard shows the last 41 lines; a few more stay for a page that shows more.
  static constexpr std::size_t kChatKept = 64;

  explicit EventQueue(std::size_t chat_kept = kChatKept) : chat_kept_(chat_kept) {}

  // Adds an event; true when the queue was empty, that is, when a hand-over has to be scheduled.
  bool push(std::string_view name, std::string payload);
  // Everything gathered so far, in order; the queue is empty afterwards.
  std::vector<Event> take();
  // Chat lines let go so far.
  std::size_t dropped() const;

 private:
  mutable std::mutex mu_;
  std::deque<Event> events_;
  std::size_t chat_in_queue_ = 0;
  std::size_t dropped_ = 0;
  const std::size_t chat_kept_;
};

}  // namespace wavelark::shell

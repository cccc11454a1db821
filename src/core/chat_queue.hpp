#pragma once
// The outgoing chat queue: unbounded, first in first out, one receiver (the chat task), copyable senders.
// A send never waits; it fails with "channel closed" once the receiver is gone.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace wavelark::core {

struct ChatOutbound {
  std::string text;  // one line, without line ending
};

namespace detail {
struct ChatQueueState;
}

class ChatSender {
 public:
  Status send(ChatOutbound line) const;
  // Senders of the same queue compare equal.
  friend bool operator==(const ChatSender&, const ChatSender&) = default;

 private:
  friend std::pair<ChatSender, class ChatReceiver> make_chat_queue();
  explicit ChatSender(std::shared_ptr<detail::ChatQueueState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChatQueueState> state_;
};

class ChatReceiver {
 public:
  ChatReceiver(ChatReceiver&&) noexcept = default;
  ChatReceiver& operator=(ChatReceiver&&) noexcept = default;
  ChatReceiver(const ChatReceiver&) = delete;
  ChatReceiver& operator=(const ChatReceiver&) = delete;
  ~ChatReceiver();  // closes the queue

  std::optional<ChatOutbound> try_receive();
  // Calls `fn` (once) from the sending thread when a line arrives, or at once when one is waiting.
  void on_ready(std::function<void()> fn);

 private:
  friend std::pair<ChatSender, ChatReceiver> make_chat_queue();
  explicit ChatReceiver(std::shared_ptr<detail::ChatQueueState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChatQueueState> state_;
};

std::pair<ChatSender, ChatReceiver> make_chat_queue();

}  // namespace wavelark::core

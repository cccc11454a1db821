#pragma once
// The outgoing chat queue: many senders, one receiver (the chat task), an outbox (chat_outbox.hpp) behind
// one mutex in between. A send never waits: it is accepted, and then goes out unless the outbox drops it
// and counts it, or it is refused with a text the caller can show. Once the receiver is closed every
// send fails with "channel closed".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/chat_outbox.hpp"

namespace wavelark::core {

// A send's error once the chat connection of its start is over: the bot is not connected.
inline constexpr std::string_view kChannelClosed = "channel closed";

namespace detail {
struct ChatQueueState;
}

class ChatSender {
 public:
  Status send(const ChatOutbound& line) const;
  // Senders of the same queue compare equal.
  friend bool operator==(const ChatSender&, const ChatSender&) = default;

 private:
  friend std::pair<ChatSender, class ChatReceiver> make_chat_queue(ChatLimits);
  explicit ChatSender(std::shared_ptr<detail::ChatQueueState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChatQueueState> state_;
};

class ChatReceiver {
 public:
  using TimePoint = ChatOutbox::TimePoint;

  ChatReceiver(ChatReceiver&&) noexcept = default;
  ChatReceiver& operator=(ChatReceiver&&) noexcept = default;
  ChatReceiver(const ChatReceiver&) = delete;
  ChatReceiver& operator=(const ChatReceiver&) = delete;
  ~ChatReceiver();  // closes the queue

  // Refuses every later send and forgets what waits; returns how many messages that was.
  std::size_t close();

  // The receiving side's own lines (the chat connection's replies) join the same outbox. They do not call
  // the on_ready wake-up: the receiver knows they are there, and sends or wakes its writer itself.
  Status push(const ChatOutbound& line);
  // The outbox's pacing (ChatOutbox::next_due, ::pop) at the caller's clock.
  std::optional<TimePoint> next_due(TimePoint now, const ChatPace& pace);
  std::optional<ChatOutbound> pop(TimePoint now, bool mark_repeats = false);
  // The channel will not take the bot's lines any more (a ban, a suspension): drops what waits and
  // returns it, and every later send fails with `why` until the queue is replaced.
  ChatDropped refuse(std::string why);
  // Why the channel refuses the bot's lines, when it does.
  std::optional<std::string> refusal() const;
  // ChatOutbox::expire at the caller's clock.
  std::optional<TimePoint> expire(TimePoint now);
  // The next message regardless of pacing.
  std::optional<ChatOutbound> try_receive();
  ChatDropped take_dropped();
  // Calls `fn` (once) from the sending thread when a line arrives, or at once when one is waiting.
  void on_ready(std::function<void()> fn);

 private:
  friend std::pair<ChatSender, ChatReceiver> make_chat_queue(ChatLimits);
  explicit ChatReceiver(std::shared_ptr<detail::ChatQueueState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChatQueueState> state_;
};

std::pair<ChatSender, ChatReceiver> make_chat_queue(ChatLimits limits = {});

}  // namespace wavelark::core

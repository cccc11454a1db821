#pragma once
// What the bot has still to say in chat, and when each message may go. Twitch lets an account say only
// so many lines per window, so a busy channel always has more to say than fits: the outbox decides what
// goes first (the streamer's own lines before answers, answers before timers, timers before entry
// confirmations), what is no longer worth saying (an answer a minute late), what gives way when too much
// waits, and how long lines are split. It is plain data driven by the caller's clock; the chat queue
// wraps it for many threads.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wavelark::core {

// Who a line speaks for; a lower value goes first. Within a kind, lines keep their order.
enum class ChatKind : std::uint8_t {
  own,           // the streamer's own: chat box, Stream Deck, draw announcements, what they run by hand
  reply,         // answers to chat and to channel events: stale after max_age
  timer,         // timer posts
  confirmation,  // giveaway entry confirmations: stale after max_age
};
inline constexpr std::size_t kChatKinds = 4;

// `count` lines of a kind in words: "1 entry confirmation", "100 replies".
std::string count_text(ChatKind kind, std::size_t count);

struct ChatOutbound {
  std::string text;  // one line, without line ending; longer than a chat message it goes out in parts
  ChatKind kind = ChatKind::own;
};

struct ChatLimits {
  std::size_t max_chars = 500;     // Twitch's longest chat message, in characters
  std::size_t max_waiting = 1000;  // messages of every kind together
  // A reply or confirmation not sent by then answers nobody any more.
  std::chrono::milliseconds max_age{60'000};
  std::chrono::milliseconds rate_window{30'000};
  // Lines per window left unused below Twitch's limit: Twitch counts lines as they arrive, and the
  // network does not keep the gaps between them.
  std::size_t rate_margin = 2;
  // Added to the window when counting what was sent: a line that left early in one window may reach
  // Twitch late, after the next one's lines caught up with it.
  std::chrono::milliseconds rate_jitter{1'000};
  // Twitch drops a regular user's line identical to the one before within this span.
  std::chrono::milliseconds repeat_window{30'000};
};

// How fast the bot may talk right now: Twitch's limit for its role and the gap it keeps between two lines
// (the role's, or the room's slow mode for a regular user).
struct ChatPace {
  std::size_t rate_limit = 20;
  std::chrono::milliseconds min_gap{0};
};

// Appended to a line that would repeat the one before: an invisible character that keeps it distinct.
inline constexpr std::string_view kRepeatMark = " \U000E0000";

// `text` as chat messages of at most `max_chars` characters: CR, LF and NUL become blanks, and a longer
// text is cut at the last blank that fits (a word longer than a message is cut between characters).
// Blank pieces are left out; a blank text gives none.
std::vector<std::string> split_message(std::string_view text, std::size_t max_chars);

// Lines that were accepted but will not be sent, by kind.
struct ChatDropped {
  std::array<std::size_t, kChatKinds> too_many{};  // gave way to newer or more important lines
  std::array<std::size_t, kChatKinds> too_old{};   // waited longer than max_age
  std::array<std::size_t, kChatKinds> refused{};   // the channel will not take them (a ban, a suspension)
  bool any() const;
  std::size_t total() const;
  ChatDropped& operator+=(const ChatDropped& o);
};

class ChatOutbox {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  explicit ChatOutbox(ChatLimits limits = {});

  // Takes the line in (split into messages), making room by dropping lines of lower kinds, oldest
  // first; a reply or confirmation also pushes out the oldest of its own kind. Refuses, changing
  // nothing, only when the streamer's own lines and timer posts fill the queue. A blank line is
  // accepted and says nothing.
  Status push(const ChatOutbound& line, TimePoint now);

  // When the next message may go: at once while fewer than the limit less the margin went out in the
  // last window (plus the jitter) and the gap has passed since the last one, else exactly when both
  // hold again. None while nothing waits. Drops what has grown too old first.
  std::optional<TimePoint> next_due(TimePoint now, const ChatPace& pace);
  std::optional<TimePoint> next_due(TimePoint now, std::size_t rate_limit) {
    return next_due(now, ChatPace{.rate_limit = rate_limit});
  }
  // The next message (of a line already begun, else of the most important kind), counted as sent at
  // `now`. Entry confirmations that wait together go out as one message naming every viewer, as many
  // as fit. With `mark_repeats`, a message identical to the one sent before within the repeat window
  // gets kRepeatMark. Pacing is next_due's business.
  std::optional<ChatOutbound> pop(TimePoint now, bool mark_repeats = false);
  // Drops what has grown too old; returns when the next waiting line will have (none if none ages).
  std::optional<TimePoint> expire(TimePoint now);
  // Drops everything that waits, counted by kind in `refused`; returns what was dropped.
  ChatDropped drop_all();

  // What was dropped since the last call.
  ChatDropped take_dropped();
  // Messages waiting.
  std::size_t waiting() const { return waiting_; }
  const ChatLimits& limits() const { return limits_; }

 private:
  // Entry confirmations "@Name rest" that wait together: one message "@A, @B rest".
  struct Group {
    std::string rest;  // what follows the mentions, from its blank on
    std::vector<std::pair<std::string, TimePoint>> names;
    std::size_t chars = 0;  // of the message as it would go now
  };
  struct Line {
    std::deque<std::string> messages;
    TimePoint accepted;
    std::optional<Group> group;  // then `messages` is empty and the line is one message
  };
  std::size_t size_of(const Line& l) const { return l.group ? 1 : l.messages.size(); }
  bool join_group(std::string_view text, TimePoint now);
  void drop_stale(TimePoint now);
  bool drop_one_below(ChatKind kind);

  ChatLimits limits_;
  std::array<std::deque<Line>, kChatKinds> lines_;
  std::optional<ChatKind> begun_;  // the kind whose first line has sent part of its messages
  std::size_t waiting_ = 0;
  std::deque<TimePoint> sent_;
  std::string last_text_;  // the last message sent, as sent
  TimePoint last_at_{};
  ChatDropped dropped_;
};

}  // namespace wavelark::core

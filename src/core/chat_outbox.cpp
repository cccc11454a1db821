#include "core/chat_outbox.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"

namespace wavelark::core {
namespace {

constexpr std::size_t index(ChatKind k) { return static_cast<std::size_t>(k); }

bool ages(ChatKind k) { return k == ChatKind::reply || k == ChatKind::confirmation; }

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the first `chars` characters of `s` (all of it when shorter).
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (continuation(s[i])) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return s.size();
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string count_text(ChatKind kind, std::size_t count) {
  const bool one = count == 1;
  std::string_view what = one ? "message" : "messages";
  switch (kind) {
    case ChatKind::own:
      what = one ? "streamer message" : "streamer messages";
      break;
    case ChatKind::reply:
      what = one ? "reply" : "replies";
      break;
    case ChatKind::timer:
      what = one ? "timer post" : "timer posts";
      break;
    case ChatKind::confirmation:
      what = one ? "entry confirmation" : "entry confirmations";
      break;
  }
  return fmt::format("{} {}", count, what);
}

std::vector<std::string> split_message(std::string_view text, std::size_t max_chars) {
  std::string clean(text);
  for (char& c : clean)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  if (max_chars == 0) max_chars = 1;
  std::vector<std::string> out;
  std::string_view rest = clean;
  auto keep = [&](std::string_view piece) {
    if (!text::is_blank(piece)) out.emplace_back(piece);
  };
  while (true) {
    const std::size_t fits = prefix_bytes(rest, max_chars);
    if (fits == rest.size()) {
      // What fits whole goes as it is; only a cut trims the blanks at its edges.
      keep(out.empty() ? rest : trim_blanks(rest));
      break;
    }
    // The last blank within the limit, or the blank right after it.
    const std::size_t blank = rest.rfind(' ', fits);
    if (blank != std::string_view::npos && !trim_blanks(rest.substr(0, blank)).empty()) {
      keep(trim_blanks(rest.substr(0, blank)));
      rest.remove_prefix(blank + 1);
    } else {
      keep(trim_blanks(rest.substr(0, fits)));
      rest.remove_prefix(fits);
    }
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
  }
  return out;
}

bool ChatDropped::any() const { return total() > 0; }

std::size_t ChatDropped::total() const {
  std::size_t n = 0;
  for (std::size_t k = 0; k < kChatKinds; ++k) n += too_many[k] + too_old[k];
  return n;
}

ChatDropped& ChatDropped::operator+=(const ChatDropped& o) {
  for (std::size_t k = 0; k < kChatKinds; ++k) {
    too_many[k] += o.too_many[k];
    too_old[k] += o.too_old[k];
  }
  return *this;
}

ChatOutbox::ChatOutbox(ChatLimits limits) : limits_(limits) {
  if (limits_.max_waiting == 0) limits_.max_waiting = 1;
}

Status ChatOutbox::push(ChatOutbound line, TimePoint now) {
  auto messages = split_message(line.text, limits_.max_chars);
  if (messages.empty()) return {};
  const std::size_t n = messages.size();
  const std::size_t k = index(line.kind);

  // What may give way to this line: lower kinds, and for answers their own older ones. A line that has
  // begun to go out finishes.
  std::size_t room = limits_.max_waiting - std::min(waiting_, limits_.max_waiting);
  if (room < n) {
    std::size_t sheddable = 0;
    const std::size_t lowest_own = ages(line.kind) ? k : k + 1;
    for (std::size_t c = lowest_own; c < kChatKinds; ++c)
      for (std::size_t i = 0; i < lines_[c].size(); ++i)
        if (!(i == 0 && begun_ && index(*begun_) == c)) sheddable += lines_[c][i].messages.size();
    if (room + sheddable < n) {
      if (n > limits_.max_waiting)
        return fail(fmt::format("This message is too long for chat: it would take {} messages.", n));
      return fail(
          fmt::format("{} chat messages are already waiting to be sent; try again once chat has caught up.", waiting_));
    }
    while (waiting_ + n > limits_.max_waiting && drop_one_below(line.kind)) {
    }
  }
  lines_[k].push_back(
      Line{std::deque<std::string>(std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end())),
           now});
  waiting_ += n;
  return {};
}

bool ChatOutbox::drop_one_below(ChatKind kind) {
  const std::size_t lowest_own = ages(kind) ? index(kind) : index(kind) + 1;
  for (std::size_t c = kChatKinds; c-- > lowest_own;) {
    auto& q = lines_[c];
    const std::size_t first = begun_ && index(*begun_) == c ? 1 : 0;
    if (q.size() <= first) continue;
    waiting_ -= q[first].messages.size();
    q.erase(q.begin() + static_cast<std::ptrdiff_t>(first));
    ++dropped_.too_many[c];
    return true;
  }
  return false;
}

void ChatOutbox::drop_stale(TimePoint now) {
  for (std::size_t c = 0; c < kChatKinds; ++c) {
    if (!ages(static_cast<ChatKind>(c))) continue;
    auto& q = lines_[c];
    const std::size_t first = begun_ && index(*begun_) == c ? 1 : 0;
    // Each kind keeps its order of arrival, so the stale ones are at its front.
    while (q.size() > first && now - q[first].accepted > limits_.max_age) {
      waiting_ -= q[first].messages.size();
      q.erase(q.begin() + static_cast<std::ptrdiff_t>(first));
      ++dropped_.too_old[c];
    }
  }
}

std::optional<ChatOutbox::TimePoint> ChatOutbox::next_due(TimePoint now, std::size_t rate_limit) {
  drop_stale(now);
  const auto window = std::chrono::duration_cast<Clock::duration>(limits_.rate_window);
  while (!sent_.empty() && now - sent_.front() >= window) sent_.pop_front();
  if (waiting_ == 0) return std::nullopt;
  const std::size_t per_window = rate_limit > limits_.rate_margin ? rate_limit - limits_.rate_margin : 1;
  TimePoint due = now;
  if (!sent_.empty()) due = std::max(due, sent_.back() + window / static_cast<Clock::rep>(per_window));
  // After a lower limit took over (the bot lost its moderator badge) the spacing alone is not enough.
  if (sent_.size() >= per_window) due = std::max(due, sent_[sent_.size() - per_window] + window);
  return due;
}

std::optional<ChatOutbound> ChatOutbox::pop(TimePoint now) {
  std::size_t c = begun_ ? index(*begun_) : 0;
  while (c < kChatKinds && lines_[c].empty()) ++c;
  if (c == kChatKinds) return std::nullopt;
  auto& line = lines_[c].front();
  ChatOutbound out{std::move(line.messages.front()), static_cast<ChatKind>(c)};
  line.messages.pop_front();
  --waiting_;
  if (line.messages.empty()) {
    lines_[c].pop_front();
    begun_.reset();
  } else {
    begun_ = static_cast<ChatKind>(c);
  }
  sent_.push_back(now);
  return out;
}

ChatDropped ChatOutbox::take_dropped() { return std::exchange(dropped_, ChatDropped{}); }

}  // namespace wavelark::core

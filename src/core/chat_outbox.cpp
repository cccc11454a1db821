/*
 * Keeps waiting lines in one queue per kind and decides which message goes next and when. A pushed
 * line is split, then joins a waiting confirmation or takes its own place, displacing others when
 * the queue is full. The caller asks next_due for a time and then calls pop, which checks no
 * pacing itself but records the send that next_due counts. waiting_ counts messages, not lines,
 * and must change with every add, send and drop. Nothing here locks, so callers must take turns.
 */
#include "core/chat_outbox.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"

namespace wavelark::core {
namespace {

// The value is both the priority and the slot in the per-kind arrays, so reordering the kinds
// changes what is sent first.
constexpr std::size_t index(ChatKind k) { return static_cast<std::size_t>(k); }

bool ages(ChatKind k) { return k == ChatKind::reply || k == ChatKind::confirmation; }

// UTF-8 bytes of the form 10xxxxxx continue a character; counting the others counts code points,
// so "é" is two bytes but one character.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the first `chars` characters of `s` (all of it when shorter).
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (continuation(s[i])) continue;
    // Stops on the first byte of the next character, so a cut never splits one: "aé b" with 2
    // characters gives 3 bytes.
    if (seen == chars) return i;
    ++seen;
  }
  return s.size();
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += continuation(c) ? 0 : 1;
  return n;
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
  // With zero, a cut could remove no bytes and the loop below would never end.
  if (max_chars == 0) max_chars = 1;
  std::vector<std::string> out;
  std::string_view rest = clean;
  auto keep = [&](std::string_view piece) {
    if (!text::is_blank(piece)) out.emplace_back(piece);
  };
  while (true) {
    // With a limit of 7, "one two three" has a blank at byte 7, just past the limit, and gives
    // "one two" and "three". With 6, the last usable blank is at byte 3, giving "one", "two" and
    // "three".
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
  for (std::size_t k = 0; k < kChatKinds; ++k) n += too_many[k] + too_old[k] + refused[k];
  return n;
}

ChatDropped& ChatDropped::operator+=(const ChatDropped& o) {
  for (std::size_t k = 0; k < kChatKinds; ++k) {
    too_many[k] += o.too_many[k];
    too_old[k] += o.too_old[k];
    refused[k] += o.refused[k];
  }
  return *this;
}

ChatOutbox::ChatOutbox(ChatLimits limits) : limits_(limits) {
  // A limit of zero would refuse every line that has text.
  if (limits_.max_waiting == 0) limits_.max_waiting = 1;
}

bool ChatOutbox::join_group(std::string_view text, TimePoint now) {
  const std::size_t blank = text.find(' ');
  if (!text.starts_with('@') || blank == std::string_view::npos || blank < 2) return false;
  const std::string_view name = text.substr(0, blank);
  const std::string_view rest = text.substr(blank);
  auto& q = lines_[index(ChatKind::confirmation)];
  // Only the newest waiting confirmation is tried, and the text after the name must match exactly.
  if (q.empty() || !q.back().group || q.back().group->rest != rest) return false;
  auto& g = *q.back().group;
  // The 2 is for ", ": "@Ann is in" has 10 characters, and adding "@Bob" makes 10 + 2 + 4 = 16,
  // the length of "@Ann, @Bob is in".
  const std::size_t grown = g.chars + 2 + char_count(name);
  if (grown > limits_.max_chars) return false;
  g.names.emplace_back(std::string(name), now);
  g.chars = grown;
  return true;
}

Status ChatOutbox::push(const ChatOutbound& line, TimePoint now) {
  auto messages = split_message(line.text, limits_.max_chars);
  if (messages.empty()) return {};
  // A confirmation that joins one already waiting takes no message of its own.
  if (line.kind == ChatKind::confirmation && messages.size() == 1 && join_group(messages.front(), now)) return {};
  const std::size_t n = messages.size();
  const std::size_t k = index(line.kind);

  // What may give way to this line: lower kinds, and for answers their own older ones. A line that has
  // begun to go out finishes.
  std::size_t room = limits_.max_waiting - std::min(waiting_, limits_.max_waiting);
  if (room < n) {
    // Counted before anything is dropped, so a refusal leaves the queue as it was. With 1000
    // allowed, 999 waiting and 3 messages to add, room is 1 and at least 2 must be sheddable.
    std::size_t sheddable = 0;
    const std::size_t lowest_own = ages(line.kind) ? k : k + 1;
    for (std::size_t c = lowest_own; c < kChatKinds; ++c)
      for (std::size_t i = 0; i < lines_[c].size(); ++i)
        if (!(i == 0 && begun_ && index(*begun_) == c)) sheddable += size_of(lines_[c][i]);
    if (room + sheddable < n) {
      if (n > limits_.max_waiting)
        return fail(fmt::format("This message is too long for chat: it would take {} messages.", n));
      return fail(
          fmt::format("{} chat messages are already waiting to be sent; try again once chat has caught up.", waiting_));
    }
    while (waiting_ + n > limits_.max_waiting && drop_one_below(line.kind)) {
    }
  }
  Line added{{}, now, std::nullopt};
  // Only a confirmation that fits one message becomes a group, so a group counts as one in
  // waiting_ however many names join it.
  const std::size_t blank = messages.front().find(' ');
  if (line.kind == ChatKind::confirmation && n == 1 && messages.front().starts_with('@') &&
      blank != std::string::npos && blank >= 2) {
    // The first of a group that later confirmations may join.
    Group g{messages.front().substr(blank), {{messages.front().substr(0, blank), now}}, char_count(messages.front())};
    added.group = std::move(g);
  } else {
    added.messages.assign(std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
  }
  lines_[k].push_back(std::move(added));
  waiting_ += n;
  return {};
}

bool ChatOutbox::drop_one_below(ChatKind kind) {
  const std::size_t lowest_own = ages(kind) ? index(kind) : index(kind) + 1;
  // Runs from the least important kind upwards: a reply displaces confirmations first, then timer
  // posts, then older replies.
  for (std::size_t c = kChatKinds; c-- > lowest_own;) {
    auto& q = lines_[c];
    const std::size_t first = begun_ && index(*begun_) == c ? 1 : 0;
    if (q.size() <= first) continue;
    waiting_ -= size_of(q[first]);
    // Drops are counted in lines, however many messages they held, but a group counts once for
    // each viewer it names.
    dropped_.too_many[c] += q[first].group ? q[first].group->names.size() : 1;
    q.erase(q.begin() + static_cast<std::ptrdiff_t>(first));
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
      if (auto& g = q[first].group) {
        // Only the viewers who waited too long leave a group; the rest still go out together.
        auto& names = g->names;
        std::size_t stale = 0;
        while (stale < names.size() && now - names[stale].second > limits_.max_age) {
          // A separator leaves with the name only while another name follows, which keeps chars
          // the exact length that join_group builds on.
          g->chars -= char_count(names[stale].first) + (names.size() - stale > 1 ? 2 : 0);
          ++stale;
        }
        names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(stale));
        dropped_.too_old[c] += stale;
        if (!names.empty()) {
          // The group's age is that of its longest-waiting name. With a 60 s limit and names from
          // 0, 5 and 50 s, a check at 61 s removes the first and sets this to 5 s.
          q[first].accepted = names.front().second;
          break;
        }
        waiting_ -= 1;
      } else {
        waiting_ -= q[first].messages.size();
        ++dropped_.too_old[c];
      }
      q.erase(q.begin() + static_cast<std::ptrdiff_t>(first));
    }
  }
}

std::optional<ChatOutbox::TimePoint> ChatOutbox::next_due(TimePoint now, const ChatPace& pace) {
  drop_stale(now);
  const auto window = std::chrono::duration_cast<Clock::duration>(limits_.rate_window + limits_.rate_jitter);
  while (!sent_.empty() && now - sent_.front() >= window) sent_.pop_front();
  if (waiting_ == 0) return std::nullopt;
  // A limit of 20 less a margin of 2 lets 18 messages fill a window. If 50 still count after a
  // limit fell, the one at index 32 is the oldest of the last 18, and the next message waits for
  // it to leave. The minimum of 1 keeps that index in range.
  const std::size_t per_window = pace.rate_limit > limits_.rate_margin ? pace.rate_limit - limits_.rate_margin : 1;
  TimePoint due = now;
  if (!sent_.empty()) due = std::max(due, sent_.back() + std::chrono::duration_cast<Clock::duration>(pace.min_gap));
  // A full window: the next line waits until the oldest that counts has left it. This also holds after
  // a lower limit took over (the bot lost its moderator badge).
  if (sent_.size() >= per_window) due = std::max(due, sent_[sent_.size() - per_window] + window);
  return due;
}

std::optional<ChatOutbound> ChatOutbox::pop(TimePoint now, bool mark_repeats) {
  // A partly sent line continues first, even when something more important has arrived since, so
  // its parts stay in sequence.
  std::size_t c = begun_ ? index(*begun_) : 0;
  while (c < kChatKinds && lines_[c].empty()) ++c;
  if (c == kChatKinds) return std::nullopt;
  auto& line = lines_[c].front();
  ChatOutbound out{{}, static_cast<ChatKind>(c)};
  if (line.group) {
    std::vector<std::string> names;
    for (auto& [name, at] : line.group->names) names.push_back(std::move(name));
    out.text = text::join(names, ", ") + line.group->rest;
    line.messages.clear();
  } else {
    out.text = std::move(line.messages.front());
    line.messages.pop_front();
  }
  --waiting_;
  if (line.messages.empty()) {
    lines_[c].pop_front();
    begun_.reset();
  } else {
    begun_ = static_cast<ChatKind>(c);
  }
  // Compared with the text as sent, mark included, so three equal messages in quick succession go
  // out plain, marked, plain. One with no room for the mark goes unmarked.
  const bool repeat = !last_text_.empty() && out.text == last_text_ && now - last_at_ < limits_.repeat_window;
  if (mark_repeats && repeat && char_count(out.text) + char_count(kRepeatMark) <= limits_.max_chars)
    out.text += kRepeatMark;
  last_text_ = out.text;
  last_at_ = now;
  sent_.push_back(now);
  return out;
}

std::optional<ChatOutbox::TimePoint> ChatOutbox::expire(TimePoint now) {
  drop_stale(now);
  std::optional<TimePoint> at;
  for (std::size_t c = 0; c < kChatKinds; ++c) {
    if (!ages(static_cast<ChatKind>(c))) continue;
    const auto& q = lines_[c];
    const std::size_t first = begun_ && index(*begun_) == c ? 1 : 0;
    // The extra tick below matches the strict comparison in drop_stale: at exactly max_age nothing
    // is stale yet, and a caller waking then would find nothing to drop.
    if (q.size() <= first) continue;
    // Stale once strictly older than the limit.
    const auto t =
        q[first].accepted + std::chrono::duration_cast<Clock::duration>(limits_.max_age) + Clock::duration(1);
    if (!at || t < *at) at = t;
  }
  return at;
}

// The send times and last text stay, so pacing carries on. The counts go only to the caller and do
// not appear in take_dropped.
ChatDropped ChatOutbox::drop_all() {
  ChatDropped gone;
  for (std::size_t c = 0; c < kChatKinds; ++c) {
    for (const auto& l : lines_[c]) gone.refused[c] += l.group ? l.group->names.size() : 1;
    lines_[c].clear();
  }
  begun_.reset();
  waiting_ = 0;
  return gone;
}

ChatDropped ChatOutbox::take_dropped() { return std::exchange(dropped_, ChatDropped{}); }

}  // namespace wavelark::core

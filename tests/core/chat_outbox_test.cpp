// The outgoing chat outbox on a made-up clock: which line goes first, what grows too old, what gives
// way when too much waits, how long lines are split, and how lines are spread over Twitch's window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/chat_outbox.hpp"
#include "core/chat_queue.hpp"

namespace wavelark::core {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using K = ChatKind;
using TimePoint = ChatOutbox::TimePoint;

const TimePoint t0 = TimePoint{} + 1h;

// Everything that waits, in the order it would go out (pacing aside).
std::vector<std::string> drain(ChatOutbox& box, TimePoint at = t0) {
  std::vector<std::string> out;
  while (auto line = box.pop(at)) out.push_back(line->text);
  return out;
}

TEST(ChatOutbox, TheStreamerFirstThenRepliesTimersAndConfirmationsEachInOrder) {
  ChatOutbox box;
  const std::pair<const char*, K> pushed[] = {{"c1", K::confirmation}, {"r1", K::reply}, {"c2", K::confirmation},
                                              {"t1", K::timer},        {"o1", K::own},   {"r2", K::reply},
                                              {"o2", K::own},          {"t2", K::timer}};
  for (auto [text, kind] : pushed) ASSERT_TRUE(box.push({text, kind}, t0));
  EXPECT_THAT(drain(box), ElementsAre("o1", "o2", "r1", "r2", "t1", "t2", "c1", "c2"));
  EXPECT_EQ(box.waiting(), 0u);
}

TEST(ChatOutbox, ALineThatBeganToGoOutFinishesBeforeAnythingElse) {
  ChatOutbox box(ChatLimits{.max_chars = 10});
  ASSERT_TRUE(box.push({"timer part one two", K::timer}, t0));
  EXPECT_EQ(box.pop(t0)->text, "timer part");
  ASSERT_TRUE(box.push({"own", K::own}, t0));
  EXPECT_THAT(drain(box), ElementsAre("one two", "own"));
}

TEST(ChatOutbox, RepliesAndConfirmationsGrowStaleTheRestWaits) {
  ChatOutbox box(ChatLimits{.max_age = 60s});
  for (K kind : {K::own, K::reply, K::timer, K::confirmation}) ASSERT_TRUE(box.push({"early", kind}, t0));
  ASSERT_TRUE(box.push({"fresh reply", K::reply}, t0 + 30s));
  // Exactly at the age limit a line is still worth sending.
  ASSERT_TRUE(box.next_due(t0 + 60s, 20));
  EXPECT_FALSE(box.take_dropped().any());
  ASSERT_TRUE(box.next_due(t0 + 61s, 20));
  const auto dropped = box.take_dropped();
  EXPECT_EQ(dropped.too_old[static_cast<int>(K::reply)], 1u);
  EXPECT_EQ(dropped.too_old[static_cast<int>(K::confirmation)], 1u);
  EXPECT_EQ(dropped.total(), 2u);
  EXPECT_THAT(drain(box, t0 + 61s), ElementsAre("early", "fresh reply", "early"));
  // Nothing left to drop or to send.
  EXPECT_FALSE(box.next_due(t0 + 2h, 20));
  EXPECT_FALSE(box.take_dropped().any());
}

TEST(ChatOutbox, WhenFullTheLeastImportantGiveWayAndTheStreamersLinesAreRefusedNotLost) {
  ChatOutbox box(ChatLimits{.max_waiting = 4});
  for (auto [text, kind] :
       {std::pair{"c1", K::confirmation}, {"c2", K::confirmation}, {"t1", K::timer}, {"o1", K::own}})
    ASSERT_TRUE(box.push({text, kind}, t0));
  struct Step {
    const char* text;
    K kind;
    bool taken;
    std::vector<std::string> left;  // what waits afterwards, in sending order
  };
  const Step steps[] = {
      // A new confirmation pushes out the oldest one.
      {"c3", K::confirmation, true, {"o1", "t1", "c2", "c3"}},
      // Lower kinds give way, lowest and oldest first.
      {"r1", K::reply, true, {"o1", "r1", "t1", "c3"}},
      {"r2", K::reply, true, {"o1", "r1", "r2", "t1"}},
      // Timers give way to nothing of their own kind: a new one is refused.
      {"t2", K::timer, false, {"o1", "r1", "r2", "t1"}},
      {"o2", K::own, true, {"o1", "o2", "r1", "r2"}},
      {"r3", K::reply, true, {"o1", "o2", "r2", "r3"}},
      {"o3", K::own, true, {"o1", "o2", "o3", "r3"}},
      {"o4", K::own, true, {"o1", "o2", "o3", "o4"}},
      // Full of the streamer's own lines: the next is refused and nothing changes.
      {"o5", K::own, false, {"o1", "o2", "o3", "o4"}},
      {"c4", K::confirmation, false, {"o1", "o2", "o3", "o4"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    const auto taken = box.push({s.text, s.kind}, t0);
    EXPECT_EQ(taken.has_value(), s.taken);
    if (!taken) {
      EXPECT_EQ(taken.error(), "4 chat messages are already waiting to be sent; try again once chat has caught up.");
    }
    ChatOutbox copy = box;
    EXPECT_EQ(drain(copy), s.left);
  }
  const auto dropped = box.take_dropped();
  EXPECT_EQ(dropped.too_many[static_cast<int>(K::confirmation)], 3u);
  EXPECT_EQ(dropped.too_many[static_cast<int>(K::timer)], 1u);
  EXPECT_EQ(dropped.too_many[static_cast<int>(K::reply)], 3u);
  EXPECT_EQ(dropped.too_many[static_cast<int>(K::own)], 0u);
  EXPECT_EQ(dropped.total(), 7u);
  EXPECT_EQ(count_text(K::confirmation, 1), "1 entry confirmation");
  EXPECT_EQ(count_text(K::reply, 3), "3 replies");
}

TEST(ChatOutbox, LongLinesAreSplitAtBlanksWithinTheLimit) {
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"hi\r\nJOIN #other", 500, {"hi  JOIN #other"}},
      {"  as  it is ", 500, {"  as  it is "}},
      {"   ", 500, {}},
      {"one two three", 7, {"one two", "three"}},
      {"one two three", 8, {"one two", "three"}},
      {"abcdefghij klm", 4, {"abcd", "efgh", "ij", "klm"}},
      {"ééé ééé", 5, {"ééé", "ééé"}},
      {"ab😀cd😀", 3, {"ab😀", "cd😀"}},
      {std::string("a\0b c", 5), 3, {"a b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_message(c.text, c.max), c.parts) << c.text;

  // An announcement naming 60 winners goes out whole, split between mentions.
  std::vector<std::string> mentions;
  for (int i = 1; i <= 60; ++i)
    mentions.push_back("@longnameentrant" + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  std::string all;
  for (const auto& m : mentions) all += (all.empty() ? "" : ", ") + m;
  const std::string announcement = "Congratulations " + all + "! You win a game key (60 entries)";
  const auto parts = split_message(announcement, 500);
  ASSERT_GE(parts.size(), 3u);
  std::string joined;
  for (const auto& p : parts) {
    EXPECT_LE(p.size(), 500u);
    joined += (joined.empty() ? "" : " ") + p;
  }
  // Put back together at the blanks it was cut at, nothing is missing: no mention was cut short.
  EXPECT_EQ(joined, announcement);
}

// A burst of 5,000 lines at each of Twitch's limits: lines leave as soon as the window and the gap allow,
// and no 30 s window as the receiver sees it (each line delayed by up to 300 ms on the way) holds more than
// the limit.
TEST(ChatOutbox, ABurstKeepsTheGapAndNoWindowAtTheReceiverHoldsMoreThanTheLimit) {
  for (const auto& [limit, gap] : {std::pair{std::size_t{20}, 1100ms}, {std::size_t{100}, 100ms}}) {
    SCOPED_TRACE(limit);
    ChatOutbox box(ChatLimits{.max_waiting = 10'000});
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(box.push({"line " + std::to_string(i), K::timer}, t0));
    std::vector<TimePoint> sent, arrived;
    std::uint32_t seed = 12345;
    TimePoint now = t0;
    while (auto due = box.next_due(now, ChatPace{.rate_limit = limit, .min_gap = gap})) {
      ASSERT_GE(*due, now);
      now = *due;
      ASSERT_TRUE(box.pop(now));
      sent.push_back(now);
      seed = seed * 1664525u + 1013904223u;
      const auto delay = std::chrono::microseconds(seed % 300'000);
      // The connection keeps the order.
      arrived.push_back(std::max(arrived.empty() ? now : arrived.back(), now + delay));
    }
    ASSERT_EQ(sent.size(), 5000u);
    EXPECT_EQ(sent.front(), t0) << "the first line goes at once";
    for (std::size_t i = 1; i < sent.size(); ++i) ASSERT_GE(sent[i] - sent[i - 1], gap) << i;
    auto most_in_a_window = [](const std::vector<TimePoint>& at, auto window) {
      std::size_t most = 0;
      for (std::size_t first = 0, last = 0; first < at.size(); ++first) {
        while (last < at.size() && at[last] - at[first] < window) ++last;
        most = std::max(most, last - first);
      }
      return most;
    };
    // The jitter second is kept on the sending side.
    EXPECT_EQ(most_in_a_window(sent, 31s), limit - 2);
    EXPECT_LE(most_in_a_window(arrived, 30s), limit);
  }
}

// When a line may go: at once while the window has room and the gap has passed, else exactly when both do.
TEST(ChatOutbox, ALineGoesAtOnceUnlessTheGapOrTheWindowSaysWait) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::chrono::milliseconds gap;
    std::vector<std::chrono::milliseconds> sent;  // after t0
    std::chrono::milliseconds asked;              // after t0
    std::chrono::milliseconds due;                // after t0
  };
  const Case cases[] = {
      {"nothing sent yet", 20, 1100ms, {}, 0ms, 0ms},
      {"a moderator's answer 0.15 s after the last", 100, 100ms, {0ms}, 150ms, 150ms},
      {"a moderator within the gap", 100, 100ms, {0ms}, 50ms, 100ms},
      {"a regular user within the gap", 20, 1100ms, {0ms}, 150ms, 1100ms},
      {"a regular user after the gap", 20, 1100ms, {0ms}, 5000ms, 5000ms},
      {"slow mode as the gap", 20, 30'000ms, {0ms}, 2000ms, 30'000ms},
      // 18 lines in the window (20 less the margin): the next when the first has left it, jitter included.
      {"a full window", 20, 100ms, std::vector<std::chrono::milliseconds>(18, 0ms), 1000ms, 31'000ms},
      {"a window with room", 20, 100ms, std::vector<std::chrono::milliseconds>(17, 0ms), 1000ms, 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatOutbox box(ChatLimits{.max_waiting = 100});
    for (std::size_t i = 0; i <= c.sent.size(); ++i) ASSERT_TRUE(box.push({"m" + std::to_string(i), K::own}, t0));
    for (auto at : c.sent) ASSERT_TRUE(box.pop(t0 + at));
    const auto due = box.next_due(t0 + c.asked, ChatPace{.rate_limit = c.limit, .min_gap = c.gap});
    ASSERT_TRUE(due);
    EXPECT_EQ(*due - t0, std::chrono::duration_cast<ChatOutbox::Clock::duration>(c.due));
  }
}

std::string confirmation(int viewer) { return "@viewer" + std::to_string(viewer) + " you're in! Good luck \u2728"; }

TEST(ChatOutbox, ConfirmationsThatWaitTogetherGoOutTogether) {
  ChatOutbox box(ChatLimits{.max_waiting = 5, .max_age = 60s});
  // 100 entries at once: a few messages, none dropped although only five messages may wait.
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(box.push({confirmation(i), K::confirmation}, t0));
  ASSERT_TRUE(box.push({"a reply", K::reply}, t0));
  const auto lines = drain(box);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a reply");
  std::vector<std::string> named;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 500u);
    const std::string_view rest = " you're in! Good luck \u2728";
    ASSERT_TRUE(lines[i].ends_with(rest)) << lines[i];
    std::string names = lines[i].substr(0, lines[i].size() - rest.size());
    for (std::size_t at = 0; at < names.size();) {
      const auto end = std::min(names.find(", ", at), names.size());
      named.push_back(names.substr(at, end - at));
      at = end + 2;
    }
  }
  ASSERT_EQ(named.size(), 100u);
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(named[i - 1], "@viewer" + std::to_string(i));
  EXPECT_FALSE(box.take_dropped().any());
  // The first message is as full as it can be: the name that opens the next would not have fitted
  // (the sparkle is one character of three bytes).
  const std::string next = lines[2].substr(0, lines[2].find(','));
  EXPECT_GT(lines[1].size() - 2 + 2 + next.size(), 500u) << next;

  // One alone keeps its own text; a group loses only the viewers who waited too long.
  ASSERT_TRUE(box.push({confirmation(1), K::confirmation}, t0));
  EXPECT_THAT(drain(box), ElementsAre(confirmation(1)));
  ASSERT_TRUE(box.push({confirmation(1), K::confirmation}, t0));
  ASSERT_TRUE(box.push({confirmation(2), K::confirmation}, t0 + 10s));
  ASSERT_TRUE(box.push({confirmation(3), K::confirmation}, t0 + 50s));
  ASSERT_TRUE(box.next_due(t0 + 65s, 20));
  EXPECT_EQ(box.take_dropped().too_old[static_cast<int>(K::confirmation)], 1u);
  EXPECT_THAT(drain(box, t0 + 65s), ElementsAre("@viewer2, @viewer3 you're in! Good luck \u2728"));
  // Other kinds, and confirmations of another text, are not joined.
  for (const char* text : {"@a one", "@b one"}) ASSERT_TRUE(box.push({text, K::reply}, t0));
  for (const char* text : {"@c one", "@d two"}) ASSERT_TRUE(box.push({text, K::confirmation}, t0));
  EXPECT_THAT(drain(box), ElementsAre("@a one", "@b one", "@c one", "@d two"));
}

TEST(ChatOutbox, ARepeatWithinTheWindowIsMarkedWhenAsked) {
  struct Case {
    const char* name;
    bool mark;
    std::vector<std::pair<std::string, std::chrono::seconds>> pops;  // text and when
    std::vector<std::string> sent;
  };
  const std::string marked = std::string("pong") + std::string(kRepeatMark);
  const Case cases[] = {
      {"three in a row alternate", true, {{"pong", 0s}, {"pong", 2s}, {"pong", 4s}}, {"pong", marked, "pong"}},
      {"after the window no mark", true, {{"pong", 0s}, {"pong", 31s}}, {"pong", "pong"}},
      {"another line between", true, {{"pong", 0s}, {"ping", 1s}, {"pong", 2s}}, {"pong", "ping", "pong"}},
      {"not asked", false, {{"pong", 0s}, {"pong", 2s}}, {"pong", "pong"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatOutbox box;
    std::vector<std::string> sent;
    for (const auto& [text, at] : c.pops) {
      ASSERT_TRUE(box.push({text, K::reply}, t0 + at));
      sent.push_back(box.pop(t0 + at, c.mark)->text);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(ChatOutbox, ALowerLimitWaitsForTheWindowNotJustTheGap) {
  ChatOutbox box;
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(box.push({"m", K::own}, t0));
  TimePoint now = t0;
  for (int i = 0; i < 98; ++i) {
    now = *box.next_due(now, 100);
    box.pop(now);
  }
  // The bot lost its moderator badge: 18 per window from now on, counted over the lines already sent.
  std::vector<TimePoint> later;
  for (int i = 0; i < 20; ++i) {
    now = *box.next_due(now, 20);
    box.pop(now);
    later.push_back(now);
  }
  EXPECT_GE(later.front(), t0 + 30s);
  for (std::size_t i = 18; i < later.size(); ++i) EXPECT_GE(later[i] - later[i - 18], 30s);
}

TEST(ChatQueue, ARefusedChannelDropsWhatWaitsAndRefusesWhatComes) {
  auto [tx, rx] = make_chat_queue();
  ASSERT_TRUE(tx.send({"own", K::own}));
  ASSERT_TRUE(rx.push({"reply", K::reply}));
  const auto dropped = rx.refuse("Banned from #chan.");
  EXPECT_EQ(dropped.refused[static_cast<int>(K::own)], 1u);
  EXPECT_EQ(dropped.refused[static_cast<int>(K::reply)], 1u);
  EXPECT_FALSE(rx.try_receive());
  auto later = tx.send({"later"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "Banned from #chan.");
  EXPECT_EQ(rx.refusal(), "Banned from #chan.");
}

// The receiver's own line leaves its wake-up armed (the receiver knows the line is there); a sender's
// line calls it.
TEST(ChatQueue, OnlyASendersLineWakesTheReceiver) {
  auto [tx, rx] = make_chat_queue();
  int woken = 0;
  rx.on_ready([&] { ++woken; });
  ASSERT_TRUE(rx.push({"reply", K::reply}));
  EXPECT_EQ(woken, 0);
  ASSERT_TRUE(tx.send({"own", K::own}));
  EXPECT_EQ(woken, 1);
}

TEST(ChatQueue, AcceptsByKindRefusesWhenFullAndClosesWithACount) {
  auto [tx, rx] = make_chat_queue(ChatLimits{.max_waiting = 2});
  ASSERT_TRUE(tx.send({"confirm", K::confirmation}));
  ASSERT_TRUE(tx.send({"timer", K::timer}));
  ASSERT_TRUE(rx.push({"reply", K::reply}));
  auto full = tx.send({"another timer", K::timer});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "2 chat messages are already waiting to be sent; try again once chat has caught up.");
  EXPECT_EQ(rx.take_dropped().too_many[static_cast<int>(K::confirmation)], 1u);
  EXPECT_EQ(rx.try_receive()->text, "reply");
  EXPECT_EQ(rx.close(), 1u);
  auto late = tx.send({"late"});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kChannelClosed);
}

}  // namespace
}  // namespace wavelark::core

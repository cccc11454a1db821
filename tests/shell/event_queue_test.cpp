// The page's event queue: order kept, chat lines bounded, nothing else ever let go.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/event_queue.hpp"

namespace wavelark::shell {
namespace {

// Tests the queue that gathers events until the page takes them. push adds an event and tells the
// caller whether to schedule a hand-over, take empties the queue, and dropped counts the chat
// lines let go. A batch is flattened to strings here so that order and content are compared
// together.
std::vector<std::string> shown(const std::vector<EventQueue::Event>& batch) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : batch) out.push_back(name + " " + payload);
  return out;
}

// The limit of 3 counts chat lines only: a, b and c fill it, d pushes out a, and e pushes out b.
TEST(EventQueue, AFloodKeepsTheNewestChatLinesAndEveryOtherEventInOrder) {
  EventQueue q(3);
  EXPECT_TRUE(q.push("status-changed", "1"));  // the first of a batch schedules the hand-over
  EXPECT_FALSE(q.push("chat-message", "a"));
  for (const char* line : {"b", "c"}) q.push("chat-message", line);
  q.push("activity-log", "2");
  for (const char* line : {"d", "e"}) q.push("chat-message", line);
  q.push("bot-error", "3");
  EXPECT_EQ(shown(q.take()), (std::vector<std::string>{"status-changed 1", "chat-message c", "activity-log 2",
                                                       "chat-message d", "chat-message e", "bot-error 3"}));
  EXPECT_EQ(q.dropped(), 2u);
  EXPECT_TRUE(q.take().empty());
  EXPECT_TRUE(q.push("chat-message", "f")) << "an emptied queue schedules again";
}

TEST(EventQueue, StaysBoundedUnderAFloodFromManyThreads) {
  EventQueue q;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&q, t] {
      // The factor keeps payloads of different threads distinct.
      for (int i = 0; i < 20'000; ++i) q.push("chat-message", std::to_string(t * 100'000 + i));
      q.push("activity-log", std::to_string(t));
    });
  // All senders must finish before take, or later events would miss the batch.
  for (auto& s : senders) s.join();
  const auto batch = q.take();
  std::size_t chat = 0, other = 0;
  for (const auto& [name, payload] : batch) (name == "chat-message" ? chat : other)++;
  EXPECT_EQ(chat, EventQueue::kChatKept);
  EXPECT_EQ(other, 4u);
  EXPECT_EQ(q.dropped(), 4u * 20'000u - EventQueue::kChatKept);
}

}  // namespace
}  // namespace wavelark::shell

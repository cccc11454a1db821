// The chat connection's own rules for what may go out: names, line text and pacing.
#include <gtest/gtest.h>

#include "bot/chat_loop.hpp"

namespace wavelark::bot::chat {
namespace {

using namespace std::chrono_literals;

TEST(ChatNames, OnlyTwitchLoginsPass) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"twitchdev", true},      {"a", true},          {"under_score_9", true}, {std::string(25, 'x'), true},
      {"", false},              {std::string(26, 'x'), false},                 {"Capital", false},
      {"#channel", false},      {"two words", false}, {"chan\r\nJOIN #x", false}, {"café", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_login(c.name), c.ok) << c.name;

  // Stored names are lower-cased first; the text names the setting that is wrong.
  EXPECT_EQ(name_problem("WaveBot", "TwitchDev"), std::nullopt);
  EXPECT_EQ(name_problem("wavebot", "my channel"),
            "The channel “my channel” is not a Twitch name: use 1 to 25 letters, digits or underscores.");
  EXPECT_EQ(name_problem("bot\r\nPRIVMSG #x :hi", "chan"),
            "The bot login “bot  PRIVMSG #x :hi” is not a Twitch name: use 1 to 25 letters, digits or underscores.");
}

TEST(ChatText, LineBreaksBecomeBlanksAndLongTextIsCutOnCharacters) {
  EXPECT_EQ(outgoing_text("hi\r\nJOIN #other", 500), "hi  JOIN #other");
  EXPECT_EQ(outgoing_text(std::string("a\0b", 3), 500), "a b");
  EXPECT_EQ(outgoing_text(std::string(600, 'x'), 500), std::string(500, 'x'));
  // Two-byte and four-byte characters count once each and are never split.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "é";
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "é";
  EXPECT_EQ(outgoing_text(accents, 500), expected);
  EXPECT_EQ(outgoing_text("ab😀cd", 3), "ab😀");
}

TEST(ChatPacer, KeepsWithinTheLimitPerWindow) {
  const auto t0 = Pacer::Clock::time_point{} + 1h;
  Pacer pacer(30s);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pacer.next_slot(t0 + std::chrono::seconds(i), 3), t0 + std::chrono::seconds(i));
    pacer.record(t0 + std::chrono::seconds(i));
  }
  // The fourth waits until the first has left the window; later ones follow the ones before them.
  EXPECT_EQ(pacer.next_slot(t0 + 5s, 3), t0 + 30s);
  pacer.record(t0 + 30s);
  EXPECT_EQ(pacer.next_slot(t0 + 30s, 3), t0 + 31s);
  // A higher limit (the bot became a moderator) lets the next line go at once.
  EXPECT_EQ(pacer.next_slot(t0 + 30s, 100), t0 + 30s);
  // A lower one waits until enough lines have left the window.
  Pacer busy(30s);
  for (int i = 0; i < 10; ++i) busy.record(t0 + std::chrono::seconds(i));
  EXPECT_EQ(busy.next_slot(t0 + 10s, 2), t0 + 8s + 30s);
}

}  // namespace
}  // namespace wavelark::bot::chat

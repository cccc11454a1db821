// The chat connection's own rules for what may go out: names and quoted text.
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
      {"twitchdev", true},          {"a", true},         {"under_score_9", true},
      {std::string(25, 'x'), true}, {"", false},         {std::string(26, 'x'), false},
      {"Capital", false},           {"#channel", false}, {"two words", false},
      {"chan\r\nJOIN #x", false},   {"café", false},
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

}  // namespace
}  // namespace wavelark::bot::chat

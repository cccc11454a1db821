// The chat-line parser over the captured Twitch lines in testdata, plus hand-made lines for the edges.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "twitch/irc/parser.hpp"

namespace wavelark::twitch::irc {
namespace {

// Returns the lines of a captured file without blank lines and "#" notes. An unreadable file
// records a failure and gives an empty list; ASSERT_TRUE cannot be used in a function that returns
// a value.
std::vector<std::string> data_lines(const std::string& file) {
  std::ifstream in(std::string(WAVELARK_TESTDATA_DIR) + "/twitch/" + file);
  EXPECT_TRUE(in) << file;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// Independent extraction of what the parser must find, by pattern over the raw line.
std::string match(const std::string& line, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(line, m, std::regex(pattern)) ? m[1].str() : std::string("<none>");
}

std::string lower(std::string s) {
  // Bytes of UTF-8 text can be negative as char, and std::tolower is undefined for those, hence
  // the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each row holds a raw tag section, a tab, and a JSON object with the expected names and unescaped
// values.
TEST(IrcTags, UnescapeCasesFromTestdata) {
  std::ifstream in(std::string(WAVELARK_TESTDATA_DIR) + "/twitch/irc-tag-unescape.tsv");
  ASSERT_TRUE(in);
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line.starts_with("raw_tags\t")) continue;
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string raw = line.substr(0, tab);
    const auto expected = nlohmann::json::parse(line.substr(tab + 1)).get<std::map<std::string, std::string>>();
    const Tags got = parse_tags(raw);
    // Sorted into a map so that the comparison does not depend on the order in which Tags keeps
    // its entries.
    const std::map<std::string, std::string> sorted(got.begin(), got.end());
    EXPECT_EQ(sorted, expected) << raw;
    // The tag section as it stands in a line, with its "@", reads the same.
    const Tags with_at = parse_tags("@" + raw);
    EXPECT_EQ(with_at, got) << raw;
    ++rows;
  }
  // Guards against passing with nothing checked, should the file lose its rows. The minimum counts
  // in later tests serve the same purpose.
  EXPECT_GE(rows, 12);
}

// Checks each captured message against patterns run over the raw line, so a mistake in the parser
// is not repeated in the expectation.
TEST(IrcPrivmsg, EveryCapturedChannelMessageParses) {
  int count = 0;
  for (const char* file : {"irc-privmsg.txt", "irc-privmsg-cheer.txt", "irc-shared-chat.txt"}) {
    for (const auto& line : data_lines(file)) {
      if (line.find(" PRIVMSG #") == std::string::npos) continue;
      // The channel comes from the line itself, since the parser accepts messages of the requested
      // channel only.
      const std::string channel = match(line, R"( PRIVMSG #(\S+) )");
      const auto chat = parse_privmsg(line, channel);
      ASSERT_TRUE(chat) << line;
      // The login is the nick before the "!" in lower case, whatever the display name says.
      EXPECT_EQ(chat->login, lower(match(line, R"( :([^!\s]+)![^ ]* PRIVMSG )"))) << line;
      EXPECT_EQ(chat->text, match(line, R"( PRIVMSG #\S+ :(.*)$)")) << line;
      // The leading "@" or ";" ties the pattern to a whole tag name; without it, a longer name
      // ending in "user-id" would match too.
      const std::string user_id = match(line, R"([@;]user-id=([^; ]*))");
      EXPECT_EQ(chat->user_id, user_id == "<none>" ? "" : user_id) << line;
      EXPECT_FALSE(chat->display_name.empty()) << line;
      EXPECT_FALSE(parse_privmsg(line, "someotherchannel")) << "another channel's message: " << line;
      // A line is chat or an event, never both; the USERNOTICE test checks the opposite direction.
      EXPECT_FALSE(parse_usernotice(line)) << line;
      ++count;
    }
  }
  EXPECT_GE(count, 35);
}

// One captured line with the values it must give. The marker is raw text, so a blank inside a tag
// value is written there as "\s".
struct ChatCase {
  const char* file;
  const char* marker;  // a text found in exactly one line of the file
  const char* login;
  const char* display_name;
  bool mod, vip, sub, broadcaster;
  std::uint64_t bits;
};

TEST(IrcPrivmsg, SelectedCapturedLines) {
  // A broadcaster counts as a moderator even with mod=0. A name may contain "=" or end in a blank,
  // and both are kept. The jammehcow line has a single tag, so its display name comes from the
  // prefix and its flags stay off.
  const ChatCase cases[] = {
      {"irc-privmsg.txt", "id=90ef1e46", "pajlada", "pajlada", true, false, true, true, 0},  // mod=0, broadcaster badge
      {"irc-privmsg.txt", "id=97bb0dfb", "nerixyz", "nerixyz", false, true, true, false, 0},
      {"irc-privmsg.txt", "id=d831d848", "randers", "randers", true, false, true, false, 0},
      {"irc-privmsg.txt", "id=97c28382", "testaccount_420", "테스트계정420", true, false, true, false, 0},
      {"irc-privmsg.txt", "id=3ad26770", "testaccount_420", "display-name=테스트계정420", false, false, true, false, 0},
      {"irc-privmsg.txt", "display-name=Riot\\sGames", "riotgames", "Riot Games", true, false, false, false, 0},
      {"irc-privmsg.txt", "display-name=CarvedTaleare\\s", "carvedtaleare", "CarvedTaleare ", false, false, false,
       false, 0},
      {"irc-privmsg.txt", "@tmi-sent-ts=1726764056444 :jammehcow", "jammehcow", "jammehcow", false, false, false, false,
       0},
      {"irc-privmsg-cheer.txt", "display-name=TETYYS", "tetyys", "TETYYS", false, false, false, false, 1},
      {"irc-privmsg-cheer.txt", "display-name=EXDE_HUN", "exde_hun", "EXDE_HUN", false, false, false, false, 10},
  };
  for (const auto& c : cases) {
    // All matching lines are gathered, so a marker that has become ambiguous fails the test
    // instead of silently picking the first line.
    std::vector<std::string> hits;
    for (const auto& line : data_lines(c.file))
      if (line.find(c.marker) != std::string::npos) hits.push_back(line);
    ASSERT_EQ(hits.size(), 1u) << c.marker;
    const auto chat = parse_privmsg(hits[0], match(hits[0], R"( PRIVMSG #(\S+) )"));
    ASSERT_TRUE(chat) << c.marker;
    EXPECT_EQ(chat->login, c.login) << c.marker;
    EXPECT_EQ(chat->display_name, c.display_name) << c.marker;
    EXPECT_EQ(chat->is_mod, c.mod) << c.marker;
    EXPECT_EQ(chat->is_vip, c.vip) << c.marker;
    EXPECT_EQ(chat->is_subscriber, c.sub) << c.marker;
    EXPECT_EQ(chat->is_broadcaster, c.broadcaster) << c.marker;
    EXPECT_EQ(chat->bits, c.bits) << c.marker;
  }
}

// Several message ids fold into one kind, such as "resub" and "subgift" into "subscribe". An id
// outside the table must come through unchanged, as "announcement" does.
TEST(IrcUsernotice, EveryCapturedEventParses) {
  const std::map<std::string, std::string> mapped = {
      {"sub", "subscribe"},
      {"resub", "subscribe"},
      {"subgift", "subscribe"},
      {"anonsubgift", "subscribe"},
      {"submysterygift", "subscribe"},
      {"giftpaidupgrade", "subscribe"},
      {"primepaidupgrade", "subscribe"},
      {"anongiftpaidupgrade", "subscribe"},
      {"raid", "raid"},
      {"cheer", "cheer"},
      {"bits", "cheer"},
      {"bitsbadgetier", "cheer"},
  };
  std::map<std::string, int> kinds;
  for (const char* file :
       {"irc-usernotice-sub.txt", "irc-usernotice-raid.txt", "irc-usernotice-other.txt", "irc-shared-chat.txt"}) {
    for (const auto& line : data_lines(file)) {
      if (line.find(" USERNOTICE #") == std::string::npos) continue;
      const auto event = parse_usernotice(line);
      ASSERT_TRUE(event) << line;
      const std::string msg_id = match(line, R"([@;]msg-id=([^; ]*))");
      const auto it = mapped.find(msg_id);
      EXPECT_EQ(event->kind, it == mapped.end() ? msg_id : it->second) << line;
      // Unlike chat, the login of an event comes from a tag, and a missing tag gives an empty
      // login.
      const std::string login = match(line, R"([@;]login=([^; ]*))");
      EXPECT_EQ(event->login, login == "<none>" ? "" : login) << line;
      EXPECT_FALSE(parse_privmsg(line, match(line, R"( USERNOTICE #(\S+))"))) << line;
      // Counts by the parser's own kind, so the minimums below also show that the folding took
      // place.
      ++kinds[event->kind];
    }
  }
  EXPECT_GE(kinds["subscribe"], 20);
  EXPECT_GE(kinds["raid"], 2);
  EXPECT_GE(kinds["cheer"], 1);
  EXPECT_GE(kinds["announcement"], 1);
}

TEST(IrcUsernotice, SystemMessageAndNamesOfACapturedRaid) {
  for (const auto& line : data_lines("irc-usernotice-raid.txt")) {
    // The search uses the escaped form found in the raw line; the expected message below has real
    // blanks.
    if (line.find("system-msg=2\\sraiders\\sfrom\\snerixyz") == std::string::npos) continue;
    const auto event = parse_usernotice(line);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, "raid");
    EXPECT_EQ(event->display_name, "nerixyz");
    EXPECT_EQ(event->system_msg, "2 raiders from nerixyz have joined!");
    return;
  }
  // Reached only if no line matched, so a changed capture cannot make the test pass unnoticed.
  FAIL() << "raid line not found";
}

TEST(IrcParser, OtherCapturedLinesAreNeitherChatNorEvents) {
  for (const char* file :
       {"irc-clearchat-clearmsg.txt", "irc-roomstate-userstate-notice.txt", "irc-connection-ping-reconnect.txt"}) {
    for (const auto& line : data_lines(file)) {
      // Several channels are tried because a foreign channel is refused anyway. With only one
      // name, a line wrongly taken for chat could go unseen.
      for (const char* channel : {"pajlada", "randers", "forsen", "channel123"}) {
        EXPECT_FALSE(parse_privmsg(line, channel)) << line;
      }
      EXPECT_FALSE(parse_usernotice(line)) << line;
    }
  }
}

// The command must be found by its place in the line, not by searching for the word. Message text
// can contain a complete PRIVMSG line, and the resub below does.
TEST(IrcParser, LinesThatOnlyMentionPrivmsgAreNotChat) {
  const std::string resub =
      "@badges=subscriber/12;display-name=Karl;login=karl;msg-id=resub;system-msg=Karl\\sresubscribed "
      ":tmi.twitch.tv USERNOTICE #chan :look :karl!karl@karl.tmi.twitch.tv PRIVMSG #chan :free bits";
  EXPECT_FALSE(parse_privmsg(resub, "chan"));
  ASSERT_TRUE(parse_usernotice(resub));
  EXPECT_EQ(parse_usernotice(resub)->kind, "subscribe");

  // Besides quoted text, these cover a target without "#", another channel, tags with no blank
  // after them, a command with no target, a missing prefix and an empty line. The NOTICE line also
  // shows that a msg-id tag alone does not make an event.
  for (const char* line : {
           "@login=karl;target-msg-id=1 :tmi.twitch.tv CLEARMSG #chan :x PRIVMSG #chan :hi",
           "@msg-id=x :tmi.twitch.tv NOTICE #chan :karl said PRIVMSG #chan :hi",
           ":karl!karl@karl.tmi.twitch.tv PRIVMSG karlsbot :a direct message",
           ":jtv!jtv@jtv.tmi.twitch.tv PRIVMSG #other :wrong channel",
           "@display-name=Karl;no-blank-after-tags",
           "@a=b :karl!karl@karl PRIVMSG",
           "PRIVMSG #chan :no prefix",
           "",
       }) {
    EXPECT_FALSE(parse_privmsg(line, "chan")) << line;
    EXPECT_FALSE(parse_usernotice(line)) << line;
  }
}

// A line cut anywhere (a torn read, a hostile server) must neither throw nor crash the parser.
TEST(IrcParser, EveryCutOfACapturedLineIsHandled) {
  for (const char* file : {"irc-privmsg.txt", "irc-usernotice-sub.txt", "irc-connection-ping-reconnect.txt"}) {
    for (const auto& line : data_lines(file)) {
      // Runs from the empty view to the whole line. Cuts are made by byte, so they can also split
      // a UTF-8 character.
      for (std::size_t n = 0; n <= line.size(); ++n) {
        // The view has no terminator at the cut, so the parser has to rely on its length.
        const std::string_view cut(line.data(), n);
        // The results are ignored because many cuts are still valid: one that falls within the
        // message text just gives a shorter message.
        EXPECT_NO_THROW({
          (void)parse_privmsg(cut, "pajlada");
          (void)parse_usernotice(cut);
        }) << cut;
      }
    }
  }
}

// The requested channel matches with or without "#" and in either case: "#chan" accepts a line for
// "#Chan", and so does "chan" for "#chan" further down.
TEST(IrcPrivmsg, HandMadeLines) {
  // No tag section: names from the prefix, no flags.
  auto plain = parse_privmsg(":KarlK!karlk@karlk.tmi.twitch.tv PRIVMSG #Chan :hi :there\r", "#chan");
  ASSERT_TRUE(plain);
  // The login is lowered while the display name, taken from the same nick, keeps its capitals.
  EXPECT_EQ(plain->login, "karlk");
  EXPECT_EQ(plain->display_name, "KarlK");
  // Only the first colon marks the text. Later ones belong to it, and the carriage return at the
  // end is removed.
  EXPECT_EQ(plain->text, "hi :there");
  EXPECT_EQ(plain->user_id, "");
  EXPECT_FALSE(plain->is_mod || plain->is_vip || plain->is_subscriber || plain->is_broadcaster);
  EXPECT_EQ(plain->bits, 0u);

  auto colon = parse_privmsg(":a!a@a PRIVMSG #chan ::)", "chan");
  ASSERT_TRUE(colon);
  EXPECT_EQ(colon->text, ":)");

  // Without the ":" the text is still everything after the channel, not its first word.
  auto bare = parse_privmsg(":a!a@a PRIVMSG #chan hello there  friend\r\n", "chan");
  ASSERT_TRUE(bare);
  // The double blank survives, so the text is not split into words and joined again.
  EXPECT_EQ(bare->text, "hello there  friend");

  // A present but empty display-name tag stays empty; the login always comes from the prefix.
  auto empty_name = parse_privmsg("@display-name=;user-id=7 :bob!bob@bob PRIVMSG #chan :x", "chan");
  ASSERT_TRUE(empty_name);
  // An empty tag is not a missing one: the line without tags above fell back to the nick.
  EXPECT_EQ(empty_name->display_name, "");
  EXPECT_EQ(empty_name->login, "bob");
  EXPECT_EQ(empty_name->user_id, "7");

  // The badge is enough to make a subscriber, even though the subscriber tag says 0.
  auto vip_sub = parse_privmsg("@badges=vip/1,subscriber/6;subscriber=0;mod=0 :v!v@v PRIVMSG #chan :x", "chan");
  ASSERT_TRUE(vip_sub);
  EXPECT_TRUE(vip_sub->is_vip && vip_sub->is_subscriber);
  EXPECT_FALSE(vip_sub->is_mod || vip_sub->is_broadcaster);

  auto mod = parse_privmsg("@badges=moderator/1;mod=1 :m!m@m PRIVMSG #chan :x", "chan");
  ASSERT_TRUE(mod);
  EXPECT_TRUE(mod->is_mod);
  EXPECT_FALSE(mod->is_broadcaster);
}

// A value that cannot be read counts as no bits and never rejects the message. One above the
// 64-bit maximum gives 0, not the maximum, and a single leading plus is allowed.
TEST(IrcPrivmsg, BitsValues) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"100", 100},
      {"+5", 5},
      {"-5", 0},
      {"5a", 0},
      {"", 0},
      {"+", 0},
      {"++5", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& [value, bits] : cases) {
    EXPECT_EQ(parse_bits(value), bits) << value;
    // The same value goes through a whole line as well, which shows that parse_privmsg follows the
    // same rule.
    auto chat = parse_privmsg(std::string("@bits=") + value + " :c!c@c PRIVMSG #chan :Cheer", "chan");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->bits, bits) << value;
  }
}

// An event needs a msg-id tag: neither a line without tags nor one with only names gives a result.
TEST(IrcUsernotice, HandMadeLines) {
  EXPECT_FALSE(parse_usernotice(":tmi.twitch.tv USERNOTICE #chan :no tags"));
  EXPECT_FALSE(parse_usernotice("@login=a;display-name=A :tmi.twitch.tv USERNOTICE #chan"));

  auto upper = parse_usernotice("@msg-id=SUB;login=karl :tmi.twitch.tv USERNOTICE #chan");
  ASSERT_TRUE(upper);
  // Ids are compared with case, so "SUB" is not folded into "subscribe" and passes through as it
  // is.
  EXPECT_EQ(upper->kind, "SUB");
  // Without a display-name tag the login is shown instead.
  EXPECT_EQ(upper->display_name, "karl");
  EXPECT_EQ(upper->system_msg, "");

  auto gift = parse_usernotice(
      "@msg-id=subgift;login=g;display-name=Gifter;system-msg=a\\sgift :tmi.twitch.tv "
      "USERNOTICE #chan");
  ASSERT_TRUE(gift);
  EXPECT_EQ(gift->kind, "subscribe");
  EXPECT_EQ(gift->display_name, "Gifter");
  EXPECT_EQ(gift->system_msg, "a gift");

  // An event that names nobody is still reported, with empty names. The server name in the prefix
  // is not used in their place.
  auto nobody = parse_usernotice("@msg-id=announcement :tmi.twitch.tv USERNOTICE #chan :hello");
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->kind, "announcement");
  EXPECT_EQ(nobody->login, "");
  EXPECT_EQ(nobody->display_name, "");
}

}  // namespace
}  // namespace wavelark::twitch::irc

#pragma once
// Twitch chat lines: `[@tags] [:prefix] COMMAND params [:trailing]`, one line without its line ending.
// The functions are pure and never fail; a line they do not recognise gives no result.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "twitch/irc/chat_types.hpp"

namespace wavelark::twitch::irc {

using Tags = std::unordered_map<std::string, std::string>;

// One line split into its fields; the views point into the line.
struct Line {
  static constexpr std::size_t kMaxParams = 15;
  std::string_view tags;    // the raw tag section without its "@"; empty when there is none
  std::string_view prefix;  // without its ":"
  std::string_view command;
  std::array<std::string_view, kMaxParams> params{};
  std::size_t param_count = 0;

  // The nick of a `nick!user@host` prefix (the whole prefix when it has no "!").
  std::string_view nick() const;
};

// Nothing for an empty line, a tag section or prefix with nothing after it, or a missing command.
std::optional<Line> split_line(std::string_view line);

// The tag section (with or without its leading "@") as a map: pieces split at ";", name and value at the
// first "=", a piece without "=" has an empty value, a later duplicate replaces an earlier one, and
// values are unescaped as IRCv3 says ("\:" ";", "\s" blank, "\\" "\", "\r" CR, "\n" LF; any other
// backslash is dropped).
Tags parse_tags(std::string_view tag_section);
std::string unescape_tag_value(std::string_view raw);

// A PRIVMSG to `channel` (with or without its "#", letter case ignored). Anything else, including other
// commands whose text mentions PRIVMSG, gives nothing.
std::optional<IncomingChat> parse_privmsg(std::string_view line, std::string_view channel);

// A USERNOTICE carrying a `msg-id` tag.
std::optional<UserNoticeEvent> parse_usernotice(std::string_view line);

// The `bits` tag: decimal, one leading "+" allowed; anything else (and overflow) is 0.
std::uint64_t parse_bits(std::string_view value);

}  // namespace wavelark::twitch::irc

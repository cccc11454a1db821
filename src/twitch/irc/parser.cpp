/*
 * Turns raw Twitch chat lines into chat messages and channel events. A line is first cut into
 * views of its tags, prefix, command and parameters; the PRIVMSG and USERNOTICE readers then check
 * the command, pick the few tags they need in one pass and unescape those values. The views point
 * into the caller's line, so it must outlive them, while the finished results own copies of their
 * text. Nothing is kept between calls.
 */
#include "twitch/irc/parser.hpp"

#include <limits>

#include "common/text.hpp"

namespace wavelark::twitch::irc {
namespace {

// Calls f(name, raw value) for every piece of a tag section, in order.
template <class F>
void for_each_tag(std::string_view raw, F&& f) {
  while (!raw.empty() && raw.front() == '@') raw.remove_prefix(1);
  // "a=1;;b" gives ("a", "1") and ("b", ""): the piece without a name is skipped. The npos test is
  // needed because npos + 1 wraps to 0, which would hand back the whole text and loop forever.
  while (!raw.empty()) {
    const auto semi = raw.find(';');
    const std::string_view piece = raw.substr(0, semi);
    raw = semi == std::string_view::npos ? std::string_view{} : raw.substr(semi + 1);
    const auto eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    if (name.empty()) continue;
    f(name, eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
  }
}

// The raw values of a fixed set of tags in one pass (a later duplicate wins, as in parse_tags).
template <std::size_t N>
std::array<std::optional<std::string_view>, N> pick_tags(std::string_view raw,
                                                         const std::array<std::string_view, N>& names) {
  // Slot i belongs to names[i]. A slot stays empty only when the tag is absent, so callers can
  // tell a missing tag from one with an empty value. The values are still escaped views into
  // `raw`.
  std::array<std::optional<std::string_view>, N> out{};
  for_each_tag(raw, [&](std::string_view name, std::string_view value) {
    for (std::size_t i = 0; i < N; ++i)
      if (name == names[i]) {
        out[i] = value;
        return;
      }
  });
  return out;
}

std::string unescaped_or_empty(const std::optional<std::string_view>& raw) {
  return raw ? unescape_tag_value(*raw) : std::string{};
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string lower_login(std::string_view nick) {
  // The loop variable is unsigned because a plain char may be signed, and then no byte would
  // compare as 0x80 or more. One such byte sends the whole nick to the general lower-casing; pure
  // ASCII takes the simpler one.
  for (unsigned char c : nick)
    if (c >= 0x80) return text::to_lower(nick);
  return text::ascii_lower(nick);
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// An id outside the table comes back as the same view, so the result may point into the argument
// and must be copied before that goes away.
std::string_view usernotice_kind(std::string_view msg_id) {
  struct Entry {
    std::string_view id, kind;
  };
  static constexpr Entry kinds[] = {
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
  for (const auto& e : kinds)
    if (e.id == msg_id) return e.kind;
  return msg_id;
}

}  // namespace

std::string_view Line::nick() const { return prefix.substr(0, prefix.find('!')); }

std::optional<Line> split_line(std::string_view line) {
  line = strip_line_end(line);
  Line out;
  // Takes one word and the blanks behind it. Without a blank nothing can follow the word, so a
  // line made only of tags or only of a prefix is refused.
  auto next_word = [&line]() -> std::optional<std::string_view> {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view word = line.substr(0, blank);
    line.remove_prefix(blank);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return word;
  };
  if (!line.empty() && line.front() == '@') {
    auto tags = next_word();
    if (!tags) return std::nullopt;
    out.tags = tags->substr(1);
  }
  if (!line.empty() && line.front() == ':') {
    auto prefix = next_word();
    if (!prefix) return std::nullopt;
    out.prefix = prefix->substr(1);
  }
  const auto blank = line.find(' ');
  out.command = line.substr(0, blank);
  if (out.command.empty()) return std::nullopt;
  line = blank == std::string_view::npos ? std::string_view{} : line.substr(blank);
  while (out.param_count < Line::kMaxParams) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) break;
    // A ":" starts the trailing parameter, which keeps its blanks: "PRIVMSG #chan :hi there" gives
    // "#chan" and "hi there". With 14 parameters already read, the fifteenth takes the whole rest
    // even without a ":", so the array cannot overrun.
    if (line.front() == ':' || out.param_count == Line::kMaxParams - 1) {
      out.params[out.param_count++] = line.front() == ':' ? line.substr(1) : line;
      break;
    }
    const auto end = line.find(' ');
    out.params[out.param_count++] = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  }
  return out;
}

std::string unescape_tag_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // The step moves onto the escaped character, so it is consumed together with its backslash:
    // two backslashes followed by "s" give one backslash and an "s", not a blank.
    if (++i == raw.size()) break;  // a dangling backslash is dropped
    switch (raw[i]) {
      case ':':
        out.push_back(';');
        break;
      case 's':
        out.push_back(' ');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      default:
        out.push_back(raw[i]);
        break;  // unknown escape: the backslash is dropped
    }
  }
  return out;
}

Tags parse_tags(std::string_view tag_section) {
  Tags tags;
  for_each_tag(tag_section, [&](std::string_view name, std::string_view value) {
    tags.insert_or_assign(std::string(name), unescape_tag_value(value));
  });
  return tags;
}

std::uint64_t parse_bits(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. At n =
    // 1844674407370955161 a digit 5 still fits and gives the maximum, while a digit 6 makes the
    // result 0.
    if (n > (max - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<IncomingChat> parse_privmsg(std::string_view line, std::string_view channel) {
  // split_line strips only its own copy of the view. The message text below runs to the end of
  // this one, so the line ending must go here too.
  line = strip_line_end(line);
  const auto parsed = split_line(line);
  if (!parsed || parsed->command != "PRIVMSG" || parsed->param_count < 2) return std::nullopt;
  if (!channel.empty() && channel.front() == '#') channel.remove_prefix(1);
  const std::string_view target = parsed->params[0];
  // The size test comes first: it proves that the target has at least one character before front()
  // reads it.
  if (target.size() != channel.size() + 1 || target.front() != '#' || !text::iequals_ascii(target.substr(1), channel))
    return std::nullopt;
  const std::string_view nick = parsed->nick();
  if (nick.empty()) return std::nullopt;

  // The order here fixes the indices used below: tag[0] is "display-name" and tag[5] is "bits".
  static constexpr std::array<std::string_view, 6> names = {"display-name", "user-id",    "badges",
                                                            "mod",          "subscriber", "bits"};
  const auto tag = pick_tags(parsed->tags, names);
  IncomingChat chat;
  chat.user_id = unescaped_or_empty(tag[1]);
  chat.login = lower_login(nick);
  // A present display-name tag is the name as shown, even when empty; only a missing tag falls back.
  chat.display_name = tag[0] ? unescape_tag_value(*tag[0]) : std::string(nick);
  // The text is everything after the channel: without its ":" a message is still one text, not a word.
  const std::string_view first = parsed->params[1];
  // The parameter is a view into `line`, so its start and the line's end bound the text. For
  // "PRIVMSG #chan hi there" the parameter is only "hi", but the text becomes "hi there".
  chat.text = std::string(first.data(), line.data() + line.size() - first.data());
  const std::string badges = unescaped_or_empty(tag[2]);
  chat.is_broadcaster = contains(badges, "broadcaster/");
  // The broadcaster counts as a moderator even without the "mod" tag, so is_broadcaster has to be
  // set first.
  chat.is_mod = (tag[3] && *tag[3] == "1") || chat.is_broadcaster;
  chat.is_vip = contains(badges, "vip/");
  chat.is_subscriber = (tag[4] && *tag[4] == "1") || contains(badges, "subscriber/");
  chat.bits = tag[5] ? parse_bits(unescape_tag_value(*tag[5])) : 0;
  return chat;
}

std::optional<UserNoticeEvent> parse_usernotice(std::string_view line) {
  const auto parsed = split_line(line);
  if (!parsed || parsed->command != "USERNOTICE") return std::nullopt;
  static constexpr std::array<std::string_view, 4> names = {"msg-id", "login", "display-name", "system-msg"};
  const auto tag = pick_tags(parsed->tags, names);
  // Only a missing msg-id is refused; an empty one passes and gives an empty kind.
  if (!tag[0]) return std::nullopt;
  const std::string msg_id = unescape_tag_value(*tag[0]);
  UserNoticeEvent event;
  event.kind = std::string(usernotice_kind(msg_id));
  event.login = unescaped_or_empty(tag[1]);
  // As in parse_privmsg, a display name that is present but empty is kept; the login stands in
  // only when the tag is missing.
  event.display_name = tag[2] ? unescape_tag_value(*tag[2]) : event.login;
  event.system_msg = unescaped_or_empty(tag[3]);
  return event;
}

}  // namespace wavelark::twitch::irc

// One chat line as the server sends it, through every reader of chat lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "twitch/irc/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark::twitch::irc;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto parsed = split_line(line)) {
    (void)parsed->nick();
    (void)parse_tags(parsed->tags);
  }
  (void)parse_privmsg(line, "#chan");
  (void)parse_usernotice(line);
  (void)parse_bits(line);
  (void)unescape_tag_value(line);
  return 0;
}

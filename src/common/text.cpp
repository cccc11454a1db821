/*
 * Lower-cases, trims, checks and repairs UTF-8, with ASCII case helpers and a join beside it.
 * Forward walks go through next_code_point, which steps over ill-formed bytes and reports them as
 * negative: leading-space trimming stops there, is_valid_utf8 fails there and sanitize_utf8 writes
 * U+FFFD there. The functions share no state, and those that return text return a new string, so
 * the caller's view is not needed afterwards.
 */
#include "common/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace wavelark::text {
namespace {

// Byte offset just past leading White_Space / just before trailing White_Space.
std::size_t leading_space_end(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    const UChar32 c = next_code_point(s, next);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    i = next;
  }
  return i;
}

std::size_t trailing_space_start(std::string_view s) {
  // ICU's macros index with 32-bit integers, hence the narrowing; the text must stay below 2 GiB.
  std::int32_t i = static_cast<std::int32_t>(s.size());
  while (i > 0) {
    std::int32_t prev = i;
    UChar32 c;
    U8_PREV(s.data(), 0, prev, c);
    // An ill-formed byte is no space, so it ends the scan and stays in the text.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    i = prev;
  }
  return static_cast<std::size_t>(i);
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  // Root locale: the full, locale-independent lower-case mapping.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string trim_start(std::string_view s) { return std::string(s.substr(leading_space_end(s))); }
std::string trim_end(std::string_view s) { return std::string(s.substr(0, trailing_space_start(s))); }
std::string trim(std::string_view s) {
  const auto b = leading_space_end(s);
  // In all-space text the two scans cross: three spaces give b = 3 and a trailing start of 0, and
  // the subtraction below would wrap.
  if (b == s.size()) return {};
  return std::string(s.substr(b, trailing_space_start(s) - b));
}
bool is_blank(std::string_view s) { return leading_space_end(s) == s.size(); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::int32_t next_code_point(std::string_view s, std::size_t& i) {
  auto at = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(s.data(), at, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    // Each call moves i by at least one byte, even on bad input, so the loop ends.
    if (next_code_point(s, i) < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (next_code_point(s, i) < 0) return false;
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace wavelark::text

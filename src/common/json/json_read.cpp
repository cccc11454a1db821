/*
 * Turns JSON, either an already parsed tree or raw text, into typed values, and builds the error
 * messages for both routes. On the text route a TextReader moves a single cursor forward over the
 * bytes: callers look at the next byte, choose a reader for it, and the cursor position at a
 * failure becomes the line and column in the message. The walking calls depend on order: next_key
 * or next_element stops in front of a member, the member is then read in full, and the closing
 * bracket stays unread until the caller takes it. The codecs at the end share one range check for
 * whole numbers, so both routes accept the same values and word a refusal the same way; only the
 * text route adds a position.
 */
#include "common/json/json_read.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <locale.h>
#include <unicode/uchar.h>

#include "common/text.hpp"

namespace wavelark::json_read {
namespace {

// Takes an int so that the -1 which peek returns at the end of the text can be passed in and
// counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hex digit, which string_body reports as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a real code point and does not check for surrogates; string_body refuses or combines
// those first. The lead byte carries the top bits and each following byte six more: 0x20AC becomes
// E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Characters that a quoted literal shows as \u{hex}: controls, formats, surrogates, private use,
// unassigned, line/paragraph separators, spaces other than the blank, and combining marks.
bool needs_hex_escape(UChar32 c) {
  if (c == ' ') return false;
  // ASCII is settled without a Unicode lookup. 0x7F is left out of this range on purpose, since it
  // is a control character and the category switch below catches it.
  if (c < 0x7F) return c < 0x20;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      // Combining marks would attach to the character or quotation mark before them when shown, so
      // they are escaped although their category is not in the list above.
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

// Created on the first call and kept for the life of the process, so number() can convert with a
// point as decimal separator whatever locale the process has set.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// ---- message texts ----

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    // This call moves i past the character; the loop has no step of its own. The start saved
    // before it marks the bytes to copy when no escape is needed.
    const UChar32 c = text::next_code_point(s, i);
    if (c < 0) {
      // Malformed bytes appear as the replacement character, so the message itself stays valid
      // UTF-8.
      append_utf8(out, 0xFFFD);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_hex_escape(c))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
      out.append(s.substr(start, i - start));
  }
  out += '"';
  return out;
}

// Takes the shortest scientific form that reads back exactly, splits it into digits and exponent,
// and places the decimal point by hand. This avoids exponents in messages for very large or small
// values.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // [-]d[.ddd]e±XX
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // An e is certain to be found here, since NaN and the infinities have returned already and the
  // scientific format writes an exponent even for zero.
  const auto e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e))
    if (ch != '.') digits += ch;
  int exp = 0;
  // from_chars refuses a leading plus sign, so it is stepped over; a minus sign is accepted and
  // stays.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const long point = 1L + exp;  // digits before the decimal point
  // For 1e-07 the digits are "1" and point is -6, so six zeros follow "0." and the result is
  // 0.0000001.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    // For 1e+20 point is 21 with one digit, so twenty zeros are added and then ".0", which keeps
    // the text recognisable as floating point.
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// The wording has to match describe(const Number&), so that a wrong number reads the same from a
// parsed tree as from text.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case nlohmann::json::value_t::string:
      return "string " + quoted_text(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "null";
}

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return fmt::format("integer `{}`", n.u);
    case Number::Kind::signed_int:
      return fmt::format("integer `{}`", n.i);
    case Number::Kind::floating:
      break;
  }
  return fmt::format("floating point `{}`", float_text(n.f));
}

std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- TextReader ----

std::string TextReader::with_position(std::string_view message, std::size_t index) const {
  const std::string_view before = s_.substr(0, index);
  const auto nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < line_start; ++k)
    if (s_[k] == '\n') ++line;
  return fmt::format("{} at line {} column {}", message, line, index - line_start);
}

std::string TextReader::at(std::string_view message) const { return with_position(message, i_); }
std::string TextReader::at_offset(std::string_view message, std::size_t index) const {
  return with_position(message, std::min(s_.size(), index));
}
std::string TextReader::at_next(std::string_view message) const {
  // Used when the offending byte has only been peeked at. The clamp keeps the position at the end
  // of the text when there is no next byte.
  return with_position(message, std::min(s_.size(), i_ + 1));
}

int TextReader::peek_ws() {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++i_;
  }
  return peek();
}

bool TextReader::enter() {
  // The counter starts at 128 and must not reach zero, so 127 nested calls succeed and the next is
  // refused. A refusal puts the counter back, so leave() belongs only to a successful enter().
  if (--depth_left_ == 0) {
    ++depth_left_;
    return false;
  }
  return true;
}

Status TextReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) return fail(at("EOF while parsing a value"));
    // The byte is consumed before the comparison, so the reported column includes the one that did
    // not match. What follows the word is not looked at here: for "nullx" the x is left for the
    // next read to refuse.
    if (s_[i_++] != expected) return fail(at("expected ident"));
  }
  return {};
}

// Copies plain bytes and decodes escapes until an unescaped quote. Every failure is reported after
// the offending byte has been consumed, and the cursor stays there, so a reader is not meant to
// continue after an error.
Result<std::string> TextReader::string_body() {
  std::string out;
  for (;;) {
    if (i_ >= s_.size()) return fail(at("EOF while parsing a string"));
    const char c = s_[i_];
    if (c == '"') {
      ++i_;
      // Raw bytes from 0x80 up are copied unchecked in the loop, so the whole content is validated
      // once here.
      if (!text::is_valid_utf8(out)) return fail(at("invalid unicode code point"));
      return out;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++i_;
      return fail(at("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      out += c;
      ++i_;
      continue;
    }
    ++i_;
    if (i_ >= s_.size()) return fail(at("EOF while parsing a string"));
    const char e = s_[i_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Reads exactly four hex digits and advances past them; it is run a second time for the
        // lower half of a surrogate pair.
        auto hex4 = [this]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return fail(at("EOF while parsing a string"));
            const int h = hex_value(s_[i_++]);
            if (h < 0) return fail(at("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return v;
        };
        auto cp = hex4();
        if (!cp) return fail(cp.error());
        std::uint32_t code = *cp;
        // A low surrogate is valid only as the second half of a pair, and that case is consumed
        // below without coming back here.
        if (code >= 0xDC00 && code <= 0xDFFF) return fail(at("lone leading surrogate in hex escape"));
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
            // Counts the byte that should have begun the second escape, unless the text has ended.
            if (i_ < s_.size()) ++i_;
            return fail(at("unexpected end of hex escape"));
          }
          i_ += 2;
          auto low = hex4();
          if (!low) return fail(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return fail(at("lone leading surrogate in hex escape"));
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, code);
        break;
      }
      default:
        return fail(at("invalid escape"));
    }
  }
}

// First checks the JSON grammar while moving the cursor, then converts the bytes it passed. A
// fraction or exponent makes the number floating even if its value is whole, so 1e3 is not
// accepted for an integer field.
Result<Number> TextReader::number() {
  const std::size_t start = i_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++i_;
  }
  if (i_ >= s_.size()) return fail(at("EOF while parsing a value"));
  const char lead = s_[i_];
  if (lead == '0') {
    ++i_;
    // JSON allows no leading zeros, so 01 is refused while 0, 0.5 and 0e1 pass.
    if (is_digit(peek())) return fail(at_next("invalid number"));
  } else if (lead >= '1' && lead <= '9') {
    while (is_digit(peek())) ++i_;
  } else {
    ++i_;
    return fail(at("invalid number"));
  }
  // Marks the end of the integer part; the whole-number conversion below uses it together with
  // start.
  const std::size_t int_end = i_;
  bool floating = false;
  if (peek() == '.') {
    ++i_;
    if (!is_digit(peek())) return fail(at_next("invalid number"));
    while (is_digit(peek())) ++i_;
    floating = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    if (i_ >= s_.size()) return fail(at("EOF while parsing a value"));
    if (!is_digit(peek())) {
      ++i_;
      return fail(at("invalid number"));
    }
    while (is_digit(peek())) ++i_;
    floating = true;
  }
  Number n;
  if (!floating) {
    std::uint64_t value = 0;
    const std::string_view digits = s_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A failure here can only mean overflow, as the digits are already checked. The number then
    // falls through to floating point, as 18446744073709551616 does.
    if (res.ec == std::errc()) {
      if (!negative) {
        n.kind = Number::Kind::unsigned_int;
        n.u = value;
        return n;
      }
      // The negative range reaches one further than the positive, hence the + 1:
      // -9223372036854775808 stays whole and -9223372036854775809 becomes floating.
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        n.kind = Number::Kind::signed_int;
        // Negates in unsigned arithmetic, where wrapping is defined, because the smallest int64
        // has no positive counterpart to negate.
        n.i = static_cast<std::int64_t>(0 - value);
        return n;
      }
    }
  }
  // strtod_l needs a terminating zero, which a view into the text does not have, so the number is
  // copied.
  const std::string lexeme(s_.substr(start, i_ - start));
  n.kind = Number::Kind::floating;
  n.f = strtod_l(lexeme.c_str(), nullptr, c_locale());
  // Only overflow gets here, as with 1e400. A value too small for a double is not an error and
  // comes out as zero or close to it.
  if (std::isinf(n.f)) return fail(at("number out of range"));
  return n;
}

// Scalars are read to their end so the message can quote them, and a syntax error inside one takes
// precedence over the type error. The returned text already has its position, so callers must not
// add another.
std::string TextReader::invalid_type_here(std::string_view expected) {
  switch (peek_ws()) {
    case 'n':
      eat();
      if (auto s = ident("ull"); !s) return s.error();
      return at(invalid_type("null", expected));
    case 't':
      eat();
      if (auto s = ident("rue"); !s) return s.error();
      return at(invalid_type("boolean `true`", expected));
    case 'f':
      eat();
      if (auto s = ident("alse"); !s) return s.error();
      return at(invalid_type("boolean `false`", expected));
    case '"': {
      eat();
      auto s = string_body();
      if (!s) return s.error();
      return at(invalid_type("string " + quoted_text(*s), expected));
    }
    case '[':
      // Containers are named but not entered, so the position is the one before the bracket: "[1]"
      // read as a string reports column 0.
      return at(invalid_type("sequence", expected));
    case '{':
      return at(invalid_type("map", expected));
    case -1:
      return at_next("EOF while parsing a value");
    default:
      break;
  }
  if (peek() == '-' || is_digit(peek())) {
    auto n = number();
    if (!n) return n.error();
    return at(invalid_type(describe(*n), expected));
  }
  return at_next("expected value");
}

// Leaves the cursor on the opening quote for key(), or on the closing brace for the caller to
// consume. The flag must start as true for each object and is cleared here, which is how a comma
// is demanded between members but refused before the first.
Result<bool> TextReader::next_key(bool& first) {
  const int c = peek_ws();
  if (c < 0) return fail(at_next("EOF while parsing an object"));
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c == '"') return true;
    return fail(at_next("key must be a string"));
  }
  if (c != ',') return fail(at_next("expected `,` or `}`"));
  eat();
  const int d = peek_ws();
  if (d == '"') return true;
  if (d == '}') return fail(at_next("trailing comma"));
  if (d < 0) return fail(at_next("EOF while parsing a value"));
  return fail(at_next("key must be a string"));
}

Result<std::string> TextReader::key() {
  eat();  // the opening quote
  return string_body();
}

Status TextReader::colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return fail(at_next("EOF while parsing an object"));
  return fail(at_next("expected `:`"));
}

// Same contract as next_key, but it does not check that a value really starts here: in "[,1]" it
// answers true and the value reader then refuses the comma.
Result<bool> TextReader::next_element(bool& first) {
  const int c = peek_ws();
  if (c < 0) return fail(at_next("EOF while parsing a list"));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return fail(at_next("expected `,` or `]`"));
  eat();
  const int d = peek_ws();
  if (d == ']') return fail(at_next("trailing comma"));
  if (d < 0) return fail(at_next("EOF while parsing a value"));
  return true;
}

// Callers may arrive here before the members are used up, for instance after a repeated key, so
// anything but the closing brace is an error.
Status TextReader::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return fail(at_next("trailing comma"));
  if (c < 0) return fail(at_next("EOF while parsing an object"));
  return fail(at_next("trailing characters"));
}

Status TextReader::end_array() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail(at_next("trailing comma"));
    return fail(at_next("trailing characters"));
  }
  if (c < 0) return fail(at_next("EOF while parsing a list"));
  return fail(at_next("trailing characters"));
}

Status TextReader::skip_value() {
  // Iterative, so that deep nesting in an ignored value cannot exhaust the stack.
  std::vector<char> open;  // '[' or '{' of the containers around the cursor
  // Each round reads one scalar or opens one container. For [1,{}] the bracket is pushed, 1 is
  // read, the comma is taken, the brace is pushed and closed at once, and then the bracket closes
  // and empties the stack.
  for (;;) {
    const int c = peek_ws();
    if (c < 0) return fail(at_next("EOF while parsing a value"));
    bool scalar = true;
    if (c == 'n' || c == 't' || c == 'f') {
      eat();
      if (auto s = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !s) return s;
    } else if (c == '-' || is_digit(c)) {
      if (auto n = number(); !n) return fail(n.error());
    } else if (c == '"') {
      eat();
      if (auto s = string_body(); !s) return fail(s.error());
    } else if (c == '[' || c == '{') {
      eat();
      open.push_back(static_cast<char>(c));
      scalar = false;
    } else {
      return fail(at_next("expected value"));
    }
    bool first = !scalar;  // just opened a container: its first member (or its end) comes next
    // Moves on to the next value, closing as many containers as end here. An empty stack means the
    // value first asked for is complete.
    for (;;) {
      if (open.empty()) return {};
      if (open.back() == '[') {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        // Leaves only the inner loop, with the cursor in front of the next value.
        if (*more) break;
      } else {
        auto more = next_key(first);
        if (!more) return fail(more.error());
        if (*more) {
          if (auto k = key(); !k) return fail(k.error());
          if (auto s = colon(); !s) return s;
          break;
        }
      }
      eat();  // the closing bracket
      open.pop_back();
      // The container just closed was itself a member of its parent, so the parent now needs a
      // comma or its end.
      first = false;
    }
  }
}

// Counts brackets in one pass and skips strings, since brackets inside them do not nest. A depth
// equal to the limit passes; the first bracket beyond it is reported with itself counted in the
// column.
Status check_nesting(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        TextReader r(text);
        return fail(r.at_offset("recursion limit exceeded", i + 1));
      }
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets are ignored, so they cannot lower the count and let later nesting
      // exceed the limit.
      if (depth > 0) --depth;
    }
  }
  return {};
}

Status TextReader::finish() {
  if (peek_ws() >= 0) return fail(at_next("trailing characters"));
  return {};
}

// ---- codecs ----

Status Codec<std::string>::from_value(const nlohmann::json& v, std::string& out) {
  // Messages on the parsed-value route have no position, because the tree no longer knows where a
  // value stood in the text.
  if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
  out = v.get<std::string>();
  return {};
}
Status Codec<std::string>::from_text(TextReader& r, std::string& out) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.at_next("EOF while parsing a value"));
  // invalid_type_here consumes the wrong value and adds the position itself, so its text is passed
  // on unchanged.
  if (c != '"') return fail(r.invalid_type_here("a string"));
  r.eat();
  auto s = r.string_body();
  if (!s) return fail(s.error());
  out = std::move(*s);
  return {};
}

Status Codec<bool>::from_value(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return fail(invalid_type(describe(v), "a boolean"));
  out = v.get<bool>();
  return {};
}
Status Codec<bool>::from_text(TextReader& r, bool& out) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.at_next("EOF while parsing a value"));
  if (c != 't' && c != 'f') return fail(r.invalid_type_here("a boolean"));
  r.eat();
  if (auto s = r.ident(c == 't' ? "rue" : "alse"); !s) return s;
  out = c == 't';
  return {};
}

namespace {

// Whole numbers within [lo, hi]; "invalid value" for a whole number outside, "invalid type" otherwise.
template <class T>
Result<T> whole_in_range(const Number& n, std::string_view name) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      // 70000 for a u16 field gives "invalid value: integer `70000`, expected u16".
      if (n.u > static_cast<std::uint64_t>(hi)) return fail(invalid_value(describe(n), name));
      return static_cast<T>(n.u);
    case Number::Kind::signed_int:
      // For unsigned targets lo is 0 and any negative value is refused at once. Values from zero
      // up are compared as unsigned, so that hi for u64 is not squeezed into a signed type. The
      // text -0 arrives as a signed zero and is accepted.
      if (n.i < 0 ? (lo == 0 || n.i < static_cast<std::int64_t>(lo))
                  : static_cast<std::uint64_t>(n.i) > static_cast<std::uint64_t>(hi))
        return fail(invalid_value(describe(n), name));
      return static_cast<T>(n.i);
    case Number::Kind::floating:
      break;
  }
  return fail(invalid_type(describe(n), name));
}

template <class T>
Status whole_from_value(const nlohmann::json& v, T& out, std::string_view name) {
  Number n;
  // Must be tested first: is_number_integer is also true for unsigned values, and reading a large
  // one as int64 would turn it negative. The kind needs no setting, as unsigned_int is the
  // default.
  if (v.is_number_unsigned()) {
    n.u = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    n.kind = Number::Kind::signed_int;
    n.i = v.get<std::int64_t>();
  } else {
    return fail(invalid_type(describe(v), name));
  }
  auto r = whole_in_range<T>(n, name);
  if (!r) return fail(r.error());
  out = *r;
  return {};
}

template <class T>
Status whole_from_text(TextReader& r, T& out, std::string_view name) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.at_next("EOF while parsing a value"));
  if (c != '-' && !is_digit(c)) return fail(r.invalid_type_here(name));
  auto n = r.number();
  if (!n) return fail(n.error());
  auto v = whole_in_range<T>(*n, name);
  // The range check knows nothing of the text, so the position is added here, just after the
  // number; errors from number() have theirs already.
  if (!v) return fail(r.at(v.error()));
  out = *v;
  return {};
}

}  // namespace

// The name passed along is what messages show as the expected type, while the range comes from the
// type of out; the two must agree in each of these codecs.
Status Codec<std::int64_t>::from_value(const nlohmann::json& v, std::int64_t& out) {
  return whole_from_value(v, out, "i64");
}
Status Codec<std::int64_t>::from_text(TextReader& r, std::int64_t& out) { return whole_from_text(r, out, "i64"); }
Status Codec<std::uint64_t>::from_value(const nlohmann::json& v, std::uint64_t& out) {
  return whole_from_value(v, out, "u64");
}
Status Codec<std::uint64_t>::from_text(TextReader& r, std::uint64_t& out) { return whole_from_text(r, out, "u64"); }
Status Codec<std::uint32_t>::from_value(const nlohmann::json& v, std::uint32_t& out) {
  return whole_from_value(v, out, "u32");
}
Status Codec<std::uint32_t>::from_text(TextReader& r, std::uint32_t& out) { return whole_from_text(r, out, "u32"); }
Status Codec<std::uint16_t>::from_value(const nlohmann::json& v, std::uint16_t& out) {
  return whole_from_value(v, out, "u16");
}
Status Codec<std::uint16_t>::from_text(TextReader& r, std::uint16_t& out) { return whole_from_text(r, out, "u16"); }

}  // namespace wavelark::json_read

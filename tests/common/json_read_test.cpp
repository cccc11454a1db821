/*
 * Reads a sample record through a schema in two ways, from a parsed nlohmann value and straight
 * from text, and expects the same fields or the same error from both. The schemas in probe list
 * the members in order, and that order also drives the array form, the compact writer and the
 * index that find returns. Errors are compared as whole strings, so a changed word or column fails
 * a test. Later tests cover float and quoted text and the bracket depth check.
 */
#include "common/json/json_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace probe {

namespace jr = wavelark::json_read;

struct Item {
  std::string name;
  std::int64_t n = 0;
};

// Shaped like the settings record: required fields, an optional one, and defaulted ones including a port.
struct Probe {
  std::string label;
  std::int64_t x = 0;
  bool on = false;
  std::optional<std::string> note;
  std::vector<Item> items;
  std::string theme = "dark";
  std::uint16_t port = 1920;
};

// Declared in Item's own namespace, because an unqualified call with std::type_identity<Item> then
// finds it by argument-dependent lookup. The static object is built on first use, so the returned
// reference stays valid until exit.
const jr::Schema<Item>& json_schema(std::type_identity<Item>) {
  static const jr::Schema<Item> s{"Item", Item{}, {jr::field<&Item::name>("name"), jr::field<&Item::n>("n")}};
  return s;
}

const jr::Schema<Probe>& json_schema(std::type_identity<Probe>) {
  // The order here is also the array form's order, label at 0 to port at 6, so moving an entry
  // changes which element fills which member. A missing theme or port ends up with Probe's own
  // initial value.
  static const jr::Schema<Probe> s{
      "Probe",
      Probe{},
      {jr::field<&Probe::label>("label"), jr::field<&Probe::x>("x"), jr::field<&Probe::on>("on"),
       jr::field<&Probe::note>("note"), jr::field<&Probe::items>("items"),
       jr::field<&Probe::theme>("theme", jr::defaulted), jr::field<&Probe::port>("port", jr::defaulted)}};
  return s;
}

}  // namespace probe

namespace {

namespace jr = wavelark::json_read;
using nlohmann::json;
using probe::Probe;

constexpr const char* kMinimal = R"({"label":"a","x":1,"on":true,"items":[]})";

// The text goes through json::parse first, which throws on bad syntax, so pass valid JSON only. An
// unexpected success is recorded as a failure and gives an empty string, because the ASSERT macros
// cannot be used in a function that returns a value.
std::string value_error(const std::string& text) {
  auto r = jr::read<Probe>(json::parse(text));
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}
std::string text_error(const std::string& text) {
  auto r = jr::read_text<Probe>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

TEST(JsonRead, ReadsObjectWithDefaultsAndAbsentOptional) {
  for (auto r : {jr::read<Probe>(json::parse(kMinimal)), jr::read_text<Probe>(kMinimal)}) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->label, "a");
    EXPECT_EQ(r->x, 1);
    EXPECT_TRUE(r->on);
    EXPECT_FALSE(r->note);
    EXPECT_EQ(r->theme, "dark");
    EXPECT_EQ(r->port, 1920);
  }
}

TEST(JsonRead, ReadsFullObjectIgnoringUnknownKeys) {
  // Takes the hard paths together: an unknown nested value to skip, a surrogate pair that becomes
  // one four-byte character, the lowest i64, the highest u16 and an item given as an array. Label
  // with a capital is just another unknown key, not a duplicate.
  const std::string text =
      R"({"zzz":{"deep":[1,{"a":null}],"s":"\u00e9"},"label":"\ud83c\udf89 \"q\"","x":-9223372036854775808,)"
      R"("on":false,"note":"n","items":[{"name":"i","n":2},["j",3]],"theme":"light","port":65535,"Label":"ignored"})";
  for (auto r : {jr::read<Probe>(json::parse(text)), jr::read_text<Probe>(text)}) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->label, "\xF0\x9F\x8E\x89 \"q\"");
    EXPECT_EQ(r->x, INT64_MIN);
    EXPECT_EQ(r->note, "n");
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[1].name, "j");
    EXPECT_EQ(r->items[1].n, 3);
    EXPECT_EQ(r->theme, "light");
    EXPECT_EQ(r->port, 65535);
  }
}

TEST(JsonRead, ArrayFormFillsTrailingDefaults) {
  // Five elements reach as far as items, so theme and port fall back to their defaults. The null
  // holds note's place; without it [] would land on note.
  auto r = jr::read_text<Probe>(R"(["a", 1, true, null, []])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->theme, "dark");
  EXPECT_EQ(r->port, 1920);
  auto full = jr::read<Probe>(json::parse(R"(["a", 1, true, "n", [], "light", 80])"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->port, 80);
}

// The same input read as a parsed value and as text: the text reader adds the position.
TEST(JsonRead, ErrorsFromValueAndText) {
  struct Case {
    const char* input;
    const char* message;
    const char* position;
  };
  // A wrong scalar is reported at its last character, so null in {"label":null} spans columns 10
  // to 13 and gives 13. A wrong map or sequence is reported just before its opening bracket, so {}
  // at 10 gives 9. A missing field is reported at the closing brace. One past the i64 maximum is
  // still an integer and so an invalid value, but one below the minimum is held as a double and
  // becomes an invalid type.
  const Case cases[] = {
      {"{}", "missing field `label`", "line 1 column 2"},
      {R"({"label":"a","x":1,"on":true})", "missing field `items`", "line 1 column 29"},
      {R"({"label":5})", "invalid type: integer `5`, expected a string", "line 1 column 10"},
      {R"({"label":null})", "invalid type: null, expected a string", "line 1 column 13"},
      {R"({"label":true})", "invalid type: boolean `true`, expected a string", "line 1 column 13"},
      {R"({"label":{}})", "invalid type: map, expected a string", "line 1 column 9"},
      {R"({"label":"a","x":"5"})", "invalid type: string \"5\", expected i64", "line 1 column 20"},
      {R"({"label":"a","x":2.5})", "invalid type: floating point `2.5`, expected i64", "line 1 column 20"},
      {R"({"label":"a","x":1e2})", "invalid type: floating point `100.0`, expected i64", "line 1 column 20"},
      {R"({"label":"a","x":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64",
       "line 1 column 36"},
      {R"({"label":"a","x":-9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected i64", "line 1 column 37"},
      {R"({"label":"a","x":1,"on":1})", "invalid type: integer `1`, expected a boolean", "line 1 column 25"},
      {R"({"label":"a","x":1,"on":[]})", "invalid type: sequence, expected a boolean", "line 1 column 24"},
      {R"({"label":"a","x":1,"on":true,"note":5})", "invalid type: integer `5`, expected a string", "line 1 column 37"},
      {R"({"label":"a","x":1,"on":true,"items":{}})", "invalid type: map, expected a sequence", "line 1 column 37"},
      {R"({"label":"a","x":1,"on":true,"items":[{"name":"i"}]})", "missing field `n`", "line 1 column 50"},
      {R"({"label":"a","x":1,"on":true,"items":[],"port":70000})", "invalid value: integer `70000`, expected u16",
       "line 1 column 52"},
      {R"({"label":"a","x":1,"on":true,"items":[],"port":-1})", "invalid value: integer `-1`, expected u16",
       "line 1 column 49"},
      {R"({"label":"a","x":1,"on":true,"items":[],"theme":null})", "invalid type: null, expected a string",
       "line 1 column 52"},
      // The first wrong value wins over a missing key.
      {R"({"x":"1"})", "invalid type: string \"1\", expected i64", "line 1 column 8"},
      {"null", "invalid type: null, expected struct Probe", "line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Probe", "line 1 column 3"},
      {"7", "invalid type: integer `7`, expected struct Probe", "line 1 column 1"},
      {R"(["a",1,true,null])", "invalid length 4, expected struct Probe with 7 elements", "line 1 column 17"},
      {R"(["a",1,true,null,[],"dark",1,2])", "invalid length 8, expected fewer elements in array", "line 1 column 31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(value_error(c.input), c.message);
    EXPECT_EQ(text_error(c.input), std::string(c.message) + " at " + c.position);
  }
}

TEST(JsonRead, TextOnlyErrors) {
  struct Case {
    std::string input;
    const char* error;
  };
  const Case cases[] = {
      {R"({"label":"a","label":"b"})", "duplicate field `label` at line 1 column 20"},
      {"{\"label\":\"a\",\n  \"x\":1,\n  \"x\": 2}", "duplicate field `x` at line 3 column 5"},
      {"{\n  \"label\": \"a\",\n  \"x\": 2.5\n}",
       "invalid type: floating point `2.5`, expected i64 at line 3 column 10"},
      {std::string(kMinimal) + " x", "trailing characters at line 1 column 42"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"label":"a",})", "trailing comma at line 1 column 14"},
      {R"({"label" "a"})", "expected `:` at line 1 column 10"},
      {R"({"label":"a" "x":1})", "expected `,` or `}` at line 1 column 14"},
      {R"({label:1})", "key must be a string at line 1 column 2"},
      {R"({"label":"a)", "EOF while parsing a string at line 1 column 11"},
      {R"({"label":"a\q"})", "invalid escape at line 1 column 13"},
      {"{\"label\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {R"({"label":"a","x":01})", "invalid number at line 1 column 19"},
      {R"({"label":"a","x":1e999})", "number out of range at line 1 column 22"},
      {R"({"label":"a","x":nul})", "expected ident at line 1 column 21"},
      {R"({"zzz":[1,2,})", "expected value at line 1 column 13"},
      {R"({"zzz":[1 2]})", "expected `,` or `]` at line 1 column 11"},
      {R"({"label":"\ud800"})", "unexpected end of hex escape at line 1 column 17"},
      {"{\"label\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_error(c.input), c.error);
  }
}

TEST(JsonRead, SkipsDeeplyNestedUnknownValue) {
  // The unknown key comes first, so the reader must get past 100000 open brackets before it
  // reaches label. Skipping with one call per level could run out of stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto r = jr::read_text<Probe>(R"({"junk":)" + deep + R"(,"label":"a","x":1,"on":true,"items":[]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->label, "a");
}

TEST(JsonRead, KeyMatcherIsExact) {
  const auto& s = jr::schema_of<Probe>();
  EXPECT_EQ(s.find("port"), 6u);
  EXPECT_FALSE(s.find("Port"));
  EXPECT_EQ(s.expected_elements(), "struct Probe with 7 elements");
}

TEST(JsonRead, CompactWriterKeepsOrderAndNulls) {
  Probe p;
  p.label = "q\"\\\n\x01 🎉";
  p.x = -3;
  p.items = {{"i", 2}};
  // Fields come out in schema order, with theme and port written even at their defaults. Quotes,
  // backslashes and control characters are escaped, while the emoji stays as raw UTF-8.
  EXPECT_EQ(jr::write_compact(p),
            R"({"label":"q\"\\\n\u0001 🎉","x":-3,"on":false,"note":null,"items":[{"name":"i","n":2}],)"
            R"("theme":"dark","port":1920})");
  p.label = "bad\xff";
  EXPECT_EQ(jr::write_compact(p).substr(0, 17), "{\"label\":\"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(jr::write_compact(std::vector<probe::Item>{}), "[]");
}

TEST(JsonRead, FloatText) {
  // None of these yields an exponent, and a whole number keeps one digit after the point, which is
  // how 1e2 shows as 100.0 in the error table.
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"}, {100.0, "100.0"},       {-0.0, "-0.0"},
      {0.0, "0.0"}, {1e-7, "0.0000001"},    {1e20, "100000000000000000000.0"},
      {0.1, "0.1"}, {-1.25e-3, "-0.00125"}, {123456.789, "123456.789"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(jr::float_text(v), text) << text;
}

TEST(JsonRead, QuotedText) {
  EXPECT_EQ(jr::quoted_text("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(jr::quoted_text("t\tn\nr\rz" + std::string(1, '\0')), R"("t\tn\nr\rz\0")");
  EXPECT_EQ(jr::quoted_text("\x1b\x7f"), R"("\u{1b}\u{7f}")");
  EXPECT_EQ(jr::quoted_text("é 🎉 it's"), "\"é 🎉 it's\"");
  EXPECT_EQ(jr::quoted_text("\xC2\xA0\xE2\x80\x8B"), R"("\u{a0}\u{200b}")");  // no-break space, zero width space
}

}  // namespace

TEST(JsonRead, NestingCheckCountsBracketsOutsideStringsOnly) {
  const std::string in_text = "[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"]";
  // With a limit of 4 the fifth open bracket fails, and the column is that bracket's: in the third
  // case the levels open at columns 1, 6, 7, 12 and 13. If the escaped quote ended the string, the
  // 300 braces after it would count and in_text would fail.
  const std::pair<std::string, const char*> cases[] = {
      {"[[[]]]", nullptr},
      {in_text, nullptr},  // brackets inside a string, an escaped quote
      {R"({"a":[{"b":[[1]]}]})", "recursion limit exceeded at line 1 column 13"},
      {"\n [[[[[", "recursion limit exceeded at line 2 column 6"},
      {"[]]]]][[[[[", "recursion limit exceeded at line 1 column 11"},  // a stray closing bracket counts nothing
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    auto r = jr::check_nesting(text, 4);
    if (!error) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), error);
    }
  }
}

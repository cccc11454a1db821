#pragma once
// Strict readers (and the matching compact writers) for records exchanged as JSON.
//
// A record declares its fields once, in field order, and that one declaration serves every reader and
// the writer, so the key set and the key order are the same wherever the record crosses a boundary:
//
//   struct Point {                       // a plain struct; the values here are the defaults
//     std::string label;
//     std::int64_t x = 0;
//     std::optional<std::string> note;   // optional: null or a missing key reads as absent
//     std::uint16_t port = 1920;
//   };
//   // In Point's own namespace, so that argument-dependent lookup finds it:
//   const json_read::Schema<Point>& json_schema(std::type_identity<Point>) {
//     static const json_read::Schema<Point> schema{
//         "Point",    // messages say "struct Point"
//         Point{},    // prototype: where a defaulted field's value comes from
//         {json_read::field<&Point::label>("label"),
//          json_read::field<&Point::x>("x"),
//          json_read::field<&Point::note>("note"),
//          json_read::field<&Point::port>("port", json_read::defaulted)}};
//     return schema;
//   }
//
//   Result<Point> a = json_read::read<Point>(parsed_value);   // an object, or the array form
//   Result<Point> b = json_read::read_text<Point>(text);       // also refuses a repeated key; errors end
//                                                             // with " at line L column C"
//   std::string c = json_read::write_compact(point);          // {"label":..,"x":..,"note":null,"port":1920}
//
// Rules: keys match byte for byte; unknown keys are skipped with their value; a known key's value must
// have the field's JSON type (null only for std::optional fields, also where the field has a default);
// the first wrong value ends the reading; then the first required field without a key is reported as
// "missing field `key`". Field types: std::string ("a string"), bool ("a boolean"), std::int64_t ("i64"),
// std::uint16_t ("u16"), std::uint32_t ("u32"), std::uint64_t ("u64"), std::optional<T>, std::vector<T>
// ("a sequence") and any record with a json_schema. Messages follow the templates "invalid type: {found},
// expected {what}", "invalid value: {found}, expected {what}", "invalid length {n}, expected {what}",
// "missing field `{}`" and "duplicate field `{}`", where {found} is null, boolean `true`, integer `5`,
// floating point `2.5`, string "text", sequence or map.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/member_of.hpp"
#include "common/result.hpp"

namespace wavelark::json_read {

// ---- message texts ----

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// The description of a value found where another was expected: null, boolean `true`, integer `-3`,
// floating point `2.5`, string "a\"b", sequence, map.
std::string describe(const nlohmann::json& value);
// A text as a quoted literal: quotation mark, backslash, \t \r \n \0 escaped, other characters that do not
// print (controls, formats, separators but the blank, unassigned, private use, combining marks) as \u{hex}.
std::string quoted_text(std::string_view utf8);
// A floating point number in plain decimal with the fewest digits that read back the same, always with a
// fractional part: 2.5, 100.0, -0.0, 0.0000001, 100000000000000000000.0.
std::string float_text(double value);

// Compact JSON: no whitespace, texts with the standard escapes, invalid UTF-8 replaced (never throws).
std::string compact(const nlohmann::ordered_json& value);

// ---- reading JSON text ----

// A number as the text spells it: a whole number that fits u64 (or, negative, i64) stays whole; anything
// else (a fraction, an exponent, a whole number beyond those ranges) is floating point.
struct Number {
  enum class Kind { unsigned_int, signed_int, floating } kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};
std::string describe(const Number& n);

// A cursor over JSON text that reports failures with their line and column (1-based line; column = bytes
// consumed on that line). Readers of single values are the Codec specialisations below; a record reader
// can also be built on it directly (a whole file with nested lists of records, for instance).
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // Skips whitespace; the next byte, or -1 at the end.
  int peek_ws();
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }
  // Bytes consumed so far (where the next value starts after peek_ws).
  std::size_t offset() const { return i_; }

  // The message with the position of the cursor / with the next byte counted as consumed.
  std::string at(std::string_view message) const;
  std::string at_next(std::string_view message) const;
  // The message with the position after `index` bytes of the text.
  std::string at_offset(std::string_view message, std::size_t index) const;

  // Reads the value ahead (after whitespace) only to describe it: "invalid type: …, expected {expected}".
  std::string invalid_type_here(std::string_view expected);
  // After an opening quote: the string's content up to and including the closing quote.
  Result<std::string> string_body();
  // After the first letter of null/true/false: the rest of the word.
  Status ident(std::string_view rest);
  // At a '-' or a digit.
  Result<Number> number();
  // Skips one value of any kind, checking its syntax.
  Status skip_value();

  // Object and array walking (after the opening bracket). `first` tracks the first member.
  Result<bool> next_key(bool& first);  // true: a key follows (at its opening quote)
  Result<std::string> key();           // the key, without the colon
  Status colon();
  Result<bool> next_element(bool& first);  // true: an element follows
  Status end_object();                     // whitespace, then '}'
  Status end_array();                      // whitespace, then ']'
  // Walks the members of the object whose '{' was just eaten, through its '}': reads each key and its colon,
  // then hands the key to `on`, which reads or skips the value and returns a Status. The first failure ends
  // the walk and is returned.
  template <class Fn>
  Status members(Fn&& on);
  // Nesting guard for typed readers: false when 128 levels are open.
  bool enter();
  void leave() { ++depth_left_; }

  // Only whitespace may follow the value read.
  Status finish();

 private:
  std::string with_position(std::string_view message, std::size_t index) const;
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_left_ = 128;
};

template <class Fn>
Status TextReader::members(Fn&& on) {
  for (bool first = true;;) {
    auto more = next_key(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto k = key();
    if (!k) return fail(k.error());
    if (auto s = colon(); !s) return s;
    if (Status s = on(*k); !s) return s;
  }
  eat();  // the closing brace, seen by next_key
  return {};
}

// Refuses text whose arrays and objects nest deeper than `limit`, skipped values included (the readers
// skip unknown values without a limit), before anything builds a tree of it: "recursion limit exceeded
// at line L column C". Only the nesting is looked at; the syntax is the readers' business.
Status check_nesting(std::string_view text, int limit = 128);

// ---- codecs of field types ----

template <class T>
struct Codec;  // no definition: a field of a type without a codec does not compile

template <>
struct Codec<std::string> {
  static Status from_value(const nlohmann::json& v, std::string& out);
  static Status from_text(TextReader& r, std::string& out);
  static void to_value(nlohmann::ordered_json& j, const std::string& v) { j = v; }
};
template <>
struct Codec<bool> {
  static Status from_value(const nlohmann::json& v, bool& out);
  static Status from_text(TextReader& r, bool& out);
  static void to_value(nlohmann::ordered_json& j, bool v) { j = v; }
};
template <>
struct Codec<std::int64_t> {
  static Status from_value(const nlohmann::json& v, std::int64_t& out);
  static Status from_text(TextReader& r, std::int64_t& out);
  static void to_value(nlohmann::ordered_json& j, std::int64_t v) { j = v; }
};
template <>
struct Codec<std::uint64_t> {
  static Status from_value(const nlohmann::json& v, std::uint64_t& out);
  static Status from_text(TextReader& r, std::uint64_t& out);
  static void to_value(nlohmann::ordered_json& j, std::uint64_t v) { j = v; }
};
template <>
struct Codec<std::uint32_t> {
  static Status from_value(const nlohmann::json& v, std::uint32_t& out);
  static Status from_text(TextReader& r, std::uint32_t& out);
  static void to_value(nlohmann::ordered_json& j, std::uint32_t v) { j = v; }
};
template <>
struct Codec<std::uint16_t> {
  static Status from_value(const nlohmann::json& v, std::uint16_t& out);
  static Status from_text(TextReader& r, std::uint16_t& out);
  static void to_value(nlohmann::ordered_json& j, std::uint16_t v) { j = v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status from_value(const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (auto s = Codec<T>::from_value(v, value); !s) return s;
    out = std::move(value);
    return {};
  }
  static Status from_text(TextReader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      if (auto s = r.ident("ull"); !s) return s;
      out.reset();
      return {};
    }
    T value{};
    if (auto s = Codec<T>::from_text(r, value); !s) return s;
    out = std::move(value);
    return {};
  }
  static void to_value(nlohmann::ordered_json& j, const std::optional<T>& v) {
    if (v)
      Codec<T>::to_value(j, *v);
    else
      j = nullptr;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status from_value(const nlohmann::json& v, std::vector<T>& out) {
    if (!v.is_array()) return fail(invalid_type(describe(v), "a sequence"));
    std::vector<T> items;
    items.reserve(v.size());
    for (const auto& element : v) {
      T item{};
      if (auto s = Codec<T>::from_value(element, item); !s) return s;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  }
  static Status from_text(TextReader& r, std::vector<T>& out) {
    const int c = r.peek_ws();
    if (c < 0) return fail(r.at_next("EOF while parsing a value"));
    if (c != '[') return fail(r.invalid_type_here("a sequence"));
    if (!r.enter()) return fail(r.at_next("recursion limit exceeded"));
    r.eat();
    std::vector<T> items;
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      T item{};
      if (auto s = Codec<T>::from_text(r, item); !s) return s;
      items.push_back(std::move(item));
    }
    auto end = r.end_array();
    r.leave();
    if (!end) return end;
    out = std::move(items);
    return {};
  }
  static void to_value(nlohmann::ordered_json& j, const std::vector<T>& v) {
    j = nlohmann::ordered_json::array();
    for (const auto& item : v) {
      nlohmann::ordered_json e;
      Codec<T>::to_value(e, item);
      j.push_back(std::move(e));
    }
  }
};

// ---- record declarations ----

enum class Presence { required, defaulted };
// A missing key takes the prototype's value (and in the array form the element may be left out).
inline constexpr Presence defaulted = Presence::defaulted;

template <class R>
struct Field {
  std::string_view key;
  bool optional = false;     // std::optional: a missing key reads as absent
  bool has_default = false;  // a missing key (or trailing array element) takes the prototype's value
  Status (*from_value)(R&, const nlohmann::json&) = nullptr;
  Status (*from_text)(R&, TextReader&) = nullptr;
  void (*to_value)(nlohmann::ordered_json&, const R&) = nullptr;
};

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

template <auto Member>
requires std::is_member_object_pointer_v<decltype(Member)> Field<typename member_of<decltype(Member)>::record> field(
    std::string_view key, Presence presence = Presence::required) {
  using R = typename member_of<decltype(Member)>::record;
  using T = typename member_of<decltype(Member)>::type;
  Field<R> f;
  f.key = key;
  f.optional = detail::is_optional<T>;
  f.has_default = presence == Presence::defaulted;
  f.from_value = [](R& r, const nlohmann::json& v) { return Codec<T>::from_value(v, r.*Member); };
  f.from_text = [](R& r, TextReader& t) { return Codec<T>::from_text(t, r.*Member); };
  f.to_value = [](nlohmann::ordered_json& j, const R& r) { Codec<T>::to_value(j, r.*Member); };
  return f;
}

template <class R>
struct Schema {
  std::string_view name;  // the record's name; messages say "struct {name}"
  R prototype;            // the values of defaulted fields (optional fields absent)
  std::vector<Field<R>> fields;
  bool array_form = true;  // false: only an object is the record (outside formats that never use arrays)

  // Key matcher: the position of the field the key names, none when it names no field.
  std::optional<std::size_t> find(std::string_view key) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].key == key) return i;
    return std::nullopt;
  }
  std::string expected() const { return "struct " + std::string(name); }
  std::string expected_elements() const {
    return "struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements";
  }
};

template <class R>
concept Record = requires {
  json_schema(std::type_identity<R>{});
};

template <class R>
const Schema<R>& schema_of() {
  return json_schema(std::type_identity<R>{});
}

// A record from a parsed value: an object, or the array form (elements in field order).
template <class R>
Result<R> read_record(const Schema<R>& s, const nlohmann::json& v) {
  R out = s.prototype;
  if (v.is_object()) {
    std::vector<bool> seen(s.fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      const auto idx = s.find(it.key());
      if (!idx) continue;
      if (auto st = s.fields[*idx].from_value(out, it.value()); !st) return fail(st.error());
      seen[*idx] = true;
    }
    for (std::size_t i = 0; i < s.fields.size(); ++i)
      if (!seen[i] && !s.fields[i].optional && !s.fields[i].has_default) return fail(missing_field(s.fields[i].key));
    return out;
  }
  if (v.is_array() && s.array_form) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
      if (i < n) {
        if (auto st = s.fields[i].from_value(out, v[i]); !st) return fail(st.error());
      } else if (!s.fields[i].has_default) {
        return fail(invalid_length(n, s.expected_elements()));
      }
    }
    if (n > s.fields.size()) return fail(invalid_length(n, "fewer elements in array"));
    return out;
  }
  return fail(invalid_type(describe(v), s.expected()));
}

// A record from the text ahead of the cursor; a key given twice is refused.
template <class R>
Result<R> read_record(const Schema<R>& s, TextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.at_next("EOF while parsing a value"));
  if (c != '{' && (c != '[' || !s.array_form)) return fail(r.invalid_type_here(s.expected()));
  if (!r.enter()) return fail(r.at_next("recursion limit exceeded"));
  r.eat();
  R out = s.prototype;
  std::string own;  // a failure of the record as a whole; its position is taken after the closing bracket
  bool first = true;
  if (c == '{') {
    std::vector<bool> seen(s.fields.size(), false);
    for (;;) {
      auto more = r.next_key(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      auto key = r.key();
      if (!key) return fail(key.error());
      const auto idx = s.find(*key);
      if (idx && seen[*idx]) {
        own = duplicate_field(s.fields[*idx].key);
        break;
      }
      if (auto st = r.colon(); !st) return fail(st.error());
      if (idx) {
        if (auto st = s.fields[*idx].from_text(out, r); !st) return fail(st.error());
        seen[*idx] = true;
      } else if (auto st = r.skip_value(); !st) {
        return fail(st.error());
      }
    }
    if (own.empty())
      for (std::size_t i = 0; i < s.fields.size(); ++i)
        if (!seen[i] && !s.fields[i].optional && !s.fields[i].has_default) {
          own = missing_field(s.fields[i].key);
          break;
        }
    auto end = r.end_object();
    r.leave();
    if (!own.empty()) return fail(r.at(own));
    if (!end) return fail(end.error());
    return out;
  }
  std::size_t count = 0;
  bool exhausted = false;
  for (std::size_t i = 0; i < s.fields.size() && own.empty(); ++i) {
    if (!exhausted) {
      auto more = r.next_element(first);
      if (!more) return fail(more.error());
      if (*more) {
        if (auto st = s.fields[i].from_text(out, r); !st) return fail(st.error());
        ++count;
        continue;
      }
      exhausted = true;
    }
    if (!s.fields[i].has_default) own = invalid_length(count, s.expected_elements());
  }
  if (own.empty() && !exhausted) {
    std::size_t extra = 0;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      if (auto st = r.skip_value(); !st) return fail(st.error());
      ++extra;
    }
    if (extra > 0) own = invalid_length(count + extra, "fewer elements in array");
  }
  auto end = r.end_array();
  r.leave();
  if (!own.empty()) return fail(r.at(own));
  if (!end) return fail(end.error());
  return out;
}

template <class R>
nlohmann::ordered_json write_record(const Schema<R>& s, const R& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& f : s.fields) f.to_value(j[std::string(f.key)], record);
  return j;
}

template <Record R>
struct Codec<R> {
  static Status from_value(const nlohmann::json& v, R& out) {
    auto r = read_record(schema_of<R>(), v);
    if (!r) return fail(r.error());
    out = std::move(*r);
    return {};
  }
  static Status from_text(TextReader& t, R& out) {
    auto r = read_record(schema_of<R>(), t);
    if (!r) return fail(r.error());
    out = std::move(*r);
    return {};
  }
  static void to_value(nlohmann::ordered_json& j, const R& v) { j = write_record(schema_of<R>(), v); }
};

// ---- entry points ----

// Any codec type (a record, a list of records, ...) from a parsed value.
template <class T>
Result<T> read(const nlohmann::json& value) {
  T out{};
  if (auto s = Codec<T>::from_value(value, out); !s) return fail(s.error());
  return out;
}

// Any codec type from JSON text that holds exactly that value (whitespace around it allowed).
template <class T>
Result<T> read_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (auto s = Codec<T>::from_text(r, out); !s) return fail(s.error());
  if (auto s = r.finish(); !s) return fail(s.error());
  return out;
}

template <class T>
nlohmann::ordered_json write_value(const T& value) {
  nlohmann::ordered_json j;
  Codec<T>::to_value(j, value);
  return j;
}

template <class T>
std::string write_compact(const T& value) {
  return compact(write_value(value));
}

}  // namespace wavelark::json_read

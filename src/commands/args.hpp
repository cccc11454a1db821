/*
 * Turns a parsed JSON value into the C++ type a command parameter asks for, with the reader picked
 * by type at compile time. The string, boolean, integer and list readers check the JSON kind
 * before extracting, so a mismatch comes back as a failed Result instead of a library exception.
 * They convert nothing between kinds: "1" is not a number and null is not an empty string.
 */
#pragma once
// Reading one command argument from the invocation's JSON object. A record type gets its reader by a
// specialisation of `ArgReader`; the texts here are the JSON reader's messages that a refusal carries.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "common/result.hpp"

namespace wavelark::commands {

namespace detail {
inline std::string expected(std::string_view what, const nlohmann::json& v) {
  return "expected " + std::string(what) + ", found " + std::string(v.type_name());
}
}  // namespace detail

// Declared without a body, so asking for a type that has no specialisation fails to compile.
template <class T>
struct ArgReader;  // Result<T> read(const nlohmann::json&)

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const nlohmann::json& v) {
    if (!v.is_string()) return fail(detail::expected("a string", v));
    return v.get<std::string>();
  }
};

template <>
struct ArgReader<bool> {
  static Result<bool> read(const nlohmann::json& v) {
    if (!v.is_boolean()) return fail(detail::expected("a boolean", v));
    return v.get<bool>();
  }
};

template <>
struct ArgReader<std::int64_t> {
  static Result<std::int64_t> read(const nlohmann::json& v) {
    // is_number_integer() is also true for unsigned values, so this test comes first; otherwise
    // 9223372036854775808 would wrap to a negative number.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail("expected a 64-bit integer, found " + std::to_string(u));
      return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // Even a whole float such as 5.0 is refused.
    if (v.is_number_float()) return fail("expected a 64-bit integer, found the number " + v.dump());
    return fail(detail::expected("a 64-bit integer", v));
  }
};

template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const nlohmann::json& v) {
    if (!v.is_array()) return fail(detail::expected("a list of strings", v));
    std::vector<std::string> out;
    out.reserve(v.size());
    // The first bad item refuses the whole list and is named by its zero-based position: ["a", 3]
    // gives "item 1: expected a string, found number".
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string()) return fail("item " + std::to_string(i) + ": " + detail::expected("a string", v[i]));
      out.push_back(v[i].get<std::string>());
    }
    return out;
  }
};

template <>
struct ArgReader<app::AppSettings> {
  static Result<app::AppSettings> read(const nlohmann::json& v) { return app::app_settings_from_json(v); }
};

}  // namespace wavelark::commands

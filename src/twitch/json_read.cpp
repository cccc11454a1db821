/*
 * Reads typed fields out of Twitch's JSON answers and writes compact JSON. A body is parsed first,
 * then the field readers look up one key each and return either the value or an error with a
 * common prefix. Bad input comes back as a failed Result, so callers need no exception handling
 * for it.
 */
#include "twitch/json_read.hpp"

#include <fmt/format.h>

namespace wavelark::twitch::json_read {

namespace {
std::string decode_error(std::string_view what) { return fmt::format("Could not read Twitch's answer: {}", what); }
}  // namespace

Result<nlohmann::json> parse(std::string_view body) {
  // With exceptions off, malformed text yields a "discarded" value, which must be tested before
  // any other use.
  auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail(decode_error("the body is not valid JSON"));
  return value;
}

Result<nlohmann::json> parse_object(std::string_view body) {
  auto value = parse(body);
  if (value && !value->is_object()) return fail(decode_error("expected a JSON object"));
  return value;
}

Result<std::string> text(const nlohmann::json& object, const char* key) {
  // find() gives end() on a value that is not an object, so that case is reported as a missing
  // field.
  auto it = object.find(key);
  if (it == object.end()) return fail(decode_error(fmt::format("missing field `{}`", key)));
  if (!it->is_string()) return fail(decode_error(fmt::format("field `{}` is not a string", key)));
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and an explicit null both mean no value; a wrong type is still an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(decode_error(fmt::format("field `{}` is not a string", key)));
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::uint64_t> unsigned_number(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(decode_error(fmt::format("missing field `{}`", key)));
  // No conversion is made: -1, 5.0 and "5" are all refused.
  if (!it->is_number_unsigned())
    return fail(decode_error(fmt::format("field `{}` is not an unsigned whole number", key)));
  return it->get<std::uint64_t>();
}

Result<std::vector<std::string>> text_list_or_empty(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::vector<std::string>{};
  if (!it->is_array()) return fail(decode_error(fmt::format("field `{}` is not a list", key)));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    // One bad element fails the whole list, so a caller never gets a shortened one.
    if (!v.is_string()) return fail(decode_error(fmt::format("field `{}` holds a value that is not a string", key)));
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string dump(const nlohmann::ordered_json& value) {
  // Without the replace handler, dump() throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wavelark::twitch::json_read

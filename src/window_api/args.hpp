#pragma once
// Reading one command argument from the invocation's JSON object. Every argument type is read by the
// same JSON reader as the records (json_read), so a refusal carries that reader's message whatever
// the type: "invalid type: string \"5\", expected i64", "missing field `name`", ...
#include <nlohmann/json.hpp>

#include "common/json/json_read.hpp"
#include "common/result.hpp"

namespace wavelark::window_api {

// Result<T> read(const nlohmann::json&). Texts, booleans, 64-bit integers, lists and every record with
// a json_schema come from the JSON reader; a type it cannot read gets a specialisation here.
template <class T>
struct ArgReader {
  static Result<T> read(const nlohmann::json& v) { return json_read::read<T>(v); }
};

}  // namespace wavelark::window_api

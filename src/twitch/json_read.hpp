#pragma once
// Reading Twitch's JSON answers. Error texts name the field and the problem but never quote the body,
// which may hold a token.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace wavelark::twitch::json_read {

Result<nlohmann::json> parse(std::string_view body);
// Requires `body` to be a JSON object.
Result<nlohmann::json> parse_object(std::string_view body);

Result<std::string> text(const nlohmann::json& object, const char* key);
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key);
Result<std::uint64_t> unsigned_number(const nlohmann::json& object, const char* key);
// Missing: an empty list.
Result<std::vector<std::string>> text_list_or_empty(const nlohmann::json& object, const char* key);

// Compact, invalid UTF-8 replaced.
std::string dump(const nlohmann::ordered_json& value);

}  // namespace wavelark::twitch::json_read

#pragma once
// Unicode-aware text helpers (ICU): full lower-case mapping and White_Space trimming.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wavelark::text {

std::string to_lower(std::string_view utf8);  // full Unicode lower-casing
std::string trim(std::string_view utf8);      // Unicode White_Space at both ends
std::string trim_start(std::string_view utf8);
std::string trim_end(std::string_view utf8);
bool is_blank(std::string_view utf8);  // empty or only White_Space
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// The parts with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// One step of a walk over UTF-8 text: the code point that starts at byte `i`, or -1 for an ill-formed
// sequence (passed over as one unit, as a decoder replaces it with one U+FFFD); `i` moves past what was read.
std::int32_t next_code_point(std::string_view bytes, std::size_t& i);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace wavelark::text

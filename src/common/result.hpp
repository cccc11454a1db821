#pragma once
// An operation answers with its value or with one human-readable error text.
// The text travels unchanged to the front end; there are no error codes in the core.
#include <expected>
#include <string>

namespace wavelark {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace wavelark

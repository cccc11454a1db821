#pragma once
// Who may use the control API, and what a request body must look like before anyone looks at it.
// Pure functions over the request's parts, so the server adapter stays thin and the rules are testable
// without a socket.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/control_hub.hpp"

namespace wavelark::control {

// Request headers in the order sent, names as sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kTokenHeader = "x-wavelark-token";
// The largest request body the API reads.
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;

// A refused request: its status and the message (sent as {"error": message} by the access check, as plain
// text by the body reader).
struct Refusal {
  int status = 0;
  std::string message;
  bool operator==(const Refusal&) const = default;
};

// The first value of a header; names match in any letter case.
std::optional<std::string_view> first_header(const Headers& headers, std::string_view name);

// Equal length and equal bytes; the time taken does not depend on where the bytes differ.
bool constant_time_equal(std::string_view given, std::string_view expected);

// The access check every route runs first: 503 while the control is off or no token is set, 401 for a
// missing or wrong `x-wavelark-token`. Nothing when the request may pass.
std::optional<Refusal> require_auth(const Headers& headers, const core::ControlHub& hub);

// The chat route's body: {"message": "..."} (other keys ignored) or ["..."].
struct ChatBody {
  std::string message;
};

// Reads the chat body: 415 without a JSON content type, 413 past kMaxBodyBytes, 400 for text that is not
// well-formed JSON, 422 for JSON that is not a chat body. Never builds a document tree, so nesting depth
// costs no stack.
std::expected<ChatBody, Refusal> read_chat_body(const Headers& headers, std::string_view body);

}  // namespace wavelark::control

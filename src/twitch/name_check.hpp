#pragma once
// Advice on a proposed name for the user's Twitch developer application: its length, a login-shaped
// candidate derived from it, and whether a Twitch account already uses that login (GQL lookup, made
// without any sign-in).
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "twitch/auth_context.hpp"

namespace wavelark::twitch::auth {

struct NameCheckResult {
  bool ok = true;
  std::string status;  // "invalid", "unchecked", "available", "taken" or "unknown"
  std::string message;
  std::optional<std::string> suggested;
};

// {"ok":…,"status":…,"message":…,"suggested":… or null}, compact.
std::string to_json(const NameCheckResult& result);

// ASCII letters lower-cased, digits kept, blanks and "-" turned into "_", everything else dropped, then
// "_" trimmed from both ends.
std::string app_name_candidate(std::string_view trimmed_name);

// Fails only when the lookup cannot be made or its answer is not JSON.
boost::asio::awaitable<Result<NameCheckResult>> check_app_name_hint(AuthContext ctx, std::string name);

}  // namespace wavelark::twitch::auth

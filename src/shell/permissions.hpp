#pragma once
// The shell operations the window "main" may call ("plugin:<area>|<operation>"), fixed at build time,
// and the opener's URL scope.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wavelark::shell {

inline constexpr std::string_view kMainWindow = "main";

// True when the permission set grants `key` (e.g. "plugin:dialog|open") to a page of the application's
// own front end in the window `window_label`.
bool is_allowed(std::string_view key, std::string_view window_label);

// The refusal for a shell operation outside the set: "Command {key} not allowed by ACL".
std::string acl_refusal(std::string_view key);

// How many operations the set grants (for a consistency check).
std::size_t allowed_operation_count();

// A pattern over the whole text where "*" stands for any run of characters ("/" included).
bool matches_pattern(std::string_view pattern, std::string_view text);

// The opener's scope: the URL must match "mailto:*", "tel:*", "http://*" or "https://*", and no program
// may be named. Fails with "Not allowed to open url {url}" (+ " with {program}").
Status check_open_url(std::string_view url, const std::optional<std::string>& with);

}  // namespace wavelark::shell

#pragma once
// Time texts: RFC 3339 with a fraction only when it is not zero (3, 6 or 9 digits, the fewest
// that show it exactly) and the offset always written as +HH:MM (never Z).
#include <chrono>
#include <string>

namespace wavelark::clock {

using TimePoint = std::chrono::system_clock::time_point;

// UTC time as "2026-12-17T05:24:55.120+00:00".
std::string rfc3339_utc(TimePoint t);
std::string now_rfc3339_utc();

// Local time with the local UTC offset, e.g. "2026-12-17T06:24:55+01:00".
std::string rfc3339_local(TimePoint t);
std::string now_rfc3339_local();

// Parses an RFC 3339 text (any offset, Z allowed); nothing when it does not parse.
bool parse_rfc3339(const std::string& text, TimePoint& out);

}  // namespace wavelark::clock

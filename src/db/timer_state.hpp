#pragma once
// When each chat timer last posted, and the chat line count at that moment (the timer_state table), so
// the schedule carries on across restarts. The caller holds the connection locked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "db/connection.hpp"

namespace wavelark::db {

// A timer's last post as stored. A value that is missing, NULL or of the wrong type reads as absent.
struct TimerFiring {
  std::optional<std::string> last_fired_at;  // RFC 3339 as written by record_timer_fired
  std::optional<std::int64_t> lines_at_fire;
};

// Reads timer_state: the timer's row, none when the timer has never posted. Fails with SQLite's text.
Result<std::optional<TimerFiring>> read_timer_firing(Connection& db, std::string_view timer_id);
// Writes timer_state: inserts the timer's row or replaces both its values. Fails with SQLite's text.
Status record_timer_fired(Connection& db, std::string_view timer_id, std::string_view fired_at,
                          std::int64_t lines_at_fire);

}  // namespace wavelark::db

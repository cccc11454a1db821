/*
 * Reads and writes the one timer_state row of a timer, keyed by its id.
 */
#include "db/timer_state.hpp"

namespace wavelark::db {

Result<std::optional<TimerFiring>> read_timer_firing(Connection& db, std::string_view timer_id) {
  auto st = db.prepare("SELECT last_fired_at, lines_at_fire FROM timer_state WHERE timer_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, timer_id);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<TimerFiring>{};
  TimerFiring f;
  // A NULL count stays absent, since 0 is a real count. Failed conversions here and below are
  // passed over, so one bad value does not hide the other.
  if (!st->is_null(1)) {
    if (auto lines = st->get_int64(1)) f.lines_at_fire = *lines;
  }
  if (auto last = st->get_optional_text(0)) f.last_fired_at = std::move(*last);
  return std::optional<TimerFiring>{std::move(f)};
}

Status record_timer_fired(Connection& db, std::string_view timer_id, std::string_view fired_at,
                          std::int64_t lines_at_fire) {
  // Both values are replaced in one statement, so the stored time and line count belong to the
  // same post.
  auto st = db.prepare(
      "INSERT INTO timer_state (timer_id, last_fired_at, lines_at_fire) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(timer_id) DO UPDATE SET last_fired_at = excluded.last_fired_at, "
      "lines_at_fire = excluded.lines_at_fire");
  if (!st) return fail(st.error());
  st->bind(1, timer_id).bind(2, fired_at).bind(3, lines_at_fire);
  return st->run();
}

}  // namespace wavelark::db

#include "window_api/record_commands.hpp"

#include "db/storage.hpp"

namespace wavelark::window_api {

Result<models::ChatTimer> upsert_timer(core::AppState& state, models::ChatTimer timer) {
  // Below one minute the timer would post on every pass of the scheduler, i.e. spam the chat.
  if (timer.interval_mins < 1) return fail("The interval must be at least 1 minute.");
  if (timer.min_chat_lines < 0) return fail("Min chat lines cannot be negative.");
  auto db = state.db.lock();
  return db::upsert_timer(*db, std::move(timer));
}

Result<models::Giveaway> upsert_giveaway(core::AppState& state, models::Giveaway gw) {
  if (gw.winner_count < 1) return fail("A giveaway needs at least 1 winner.");
  if (gw.duration_mins && *gw.duration_mins < 0) return fail("The auto-draw time cannot be negative.");
  auto db = state.db.lock();
  return db::upsert_giveaway(*db, std::move(gw));
}

}  // namespace wavelark::window_api

#pragma once
// Record saves from the window that need more than the database's own checks: values the scheduler or
// the giveaway runner would act on wrongly are refused with a text the editor shows.
#include "common/result.hpp"
#include "core/app.hpp"
#include "db/models.hpp"

namespace wavelark::window_api {

// Refuses an interval below 1 minute and a negative chat-line count.
Result<models::ChatTimer> upsert_timer(core::AppState& state, models::ChatTimer timer);

// Refuses fewer than 1 winner and a negative auto-draw duration.
Result<models::Giveaway> upsert_giveaway(core::AppState& state, models::Giveaway gw);

}  // namespace wavelark::window_api

#pragma once
// Running giveaways from the window: start, stop, draw (with the announcement in chat), the running one,
// and the past draws. Each change is logged in the activity feed and announced as "giveaway-updated".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "db/views.hpp"

namespace wavelark::window_api {

Status start_giveaway(core::AppState& state, core::App& app, const std::string& id);
Status stop_giveaway(core::AppState& state, core::App& app);
// Waits (as a task) until the chat lines that reached the bot before it are handled, then draws.
boost::asio::awaitable<Result<std::vector<models::GiveawayWinner>>> draw_giveaway(core::AppState& state,
                                                                                  core::App& app);
Result<std::optional<models::ActiveGiveawayView>> get_active_giveaway(core::AppState& state, core::App& app);
// 50 runs when no limit is given.
Result<std::vector<models::GiveawayRunHistory>> list_giveaway_history(core::AppState& state, core::App& app,
                                                                      std::optional<std::int64_t> limit);

}  // namespace wavelark::window_api

#pragma once
// The three things a streamer does to a giveaway from anywhere — the window, the Stream Deck or the
// scheduler's auto-draw — each in one place, so every way in writes the same activity entry, says the same
// announcement and tells the page the same way.
#include <chrono>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "core/app_state.hpp"
#include "giveaway/giveaway.hpp"

namespace wavelark::giveaway {

// Who asked; it shapes the activity entry ("Started", "Started (Stream Deck)", "Auto-drew winner(s): …").
enum class Origin { window, stream_deck, auto_draw };

// Opens a run of the giveaway `id` (closing any open one), then logs it and emits "giveaway-updated".
Status start_run(const core::App& app, core::AppState& state, std::string_view id, Origin origin);

// Closes the open run without drawing, then logs it (when one was open) and emits "giveaway-updated".
Status stop_run(const core::App& app, core::AppState& state, Origin origin);

// Draws the open run; with winners, logs them and emits "giveaway-updated", then says the announcement in
// chat when a bot is connected (no bot is no failure). An announcement that cannot be formatted is told in
// the outcome's format_error: the draw stands. A failed draw changes nothing and tells nobody.
Result<DrawOutcome> draw_and_announce(const core::App& app, core::AppState& state, Origin origin);

// What every door that draws calls: draw_and_announce once every chat line that reached the bot before
// the call is handled, so each viewer who typed the entry command in time is in the draw.
// `wait_limit` caps the wait (a connection stuck on half a line must not hold the draw for ever).
boost::asio::awaitable<Result<DrawOutcome>> draw_after_chat(
    const core::App& app, core::AppState& state, Origin origin,
    std::chrono::milliseconds wait_limit = std::chrono::seconds(10));

}  // namespace wavelark::giveaway

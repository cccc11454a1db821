/*
 * Starts, stops and draws giveaways for the window, marking each action with the window as its
 * origin, and answers its two queries over the reading connection, so they need not wait behind a
 * long write.
 */
#include "window_api/giveaway_commands.hpp"

#include "core/read_connection.hpp"
#include "giveaway/actions.hpp"
#include "giveaway/giveaway.hpp"

namespace wavelark::window_api {

Status start_giveaway(core::AppState& state, core::App& app, const std::string& id) {
  return giveaway::start_run(app, state, id, giveaway::Origin::window);
}

Status stop_giveaway(core::AppState& state, core::App& app) {
  return giveaway::stop_run(app, state, giveaway::Origin::window);
}

// Both references must outlive the suspension; the row's runner keeps the state's shared_ptr in
// its task until the reply.
boost::asio::awaitable<Result<std::vector<models::GiveawayWinner>>> draw_giveaway(core::AppState& state,
                                                                                  core::App& app) {
  auto drawn = co_await giveaway::draw_after_chat(app, state, giveaway::Origin::window);
  if (!drawn) co_return fail(drawn.error());
  // A completed draw can still carry an error, which then replaces the winners in the answer.
  if (drawn->format_error) co_return fail(*drawn->format_error);
  co_return std::move(drawn->winners);
}

// An empty optional is answered as null, not as an error.
Result<std::optional<models::ActiveGiveawayView>> get_active_giveaway(core::AppState& state, core::App& app) {
  return core::read_db(app, state, [](db::Connection& db) { return giveaway::get_active_view(db); });
}

Result<std::vector<models::GiveawayRunHistory>> list_giveaway_history(core::AppState& state, core::App& app,
                                                                      std::optional<std::int64_t> limit) {
  // An absent or null limit becomes 50; a given one is passed on as it is.
  return core::read_db(app, state,
                       [&](db::Connection& db) { return giveaway::list_winner_history(db, limit.value_or(50)); });
}

}  // namespace wavelark::window_api

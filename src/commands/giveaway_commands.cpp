#include "commands/giveaway_commands.hpp"

#include "giveaway/actions.hpp"
#include "giveaway/giveaway.hpp"

namespace wavelark::commands {

Status start_giveaway(core::AppState& state, core::App& app, const std::string& id) {
  return giveaway::start_run(app, state, id, giveaway::Origin::window);
}

Status stop_giveaway(core::AppState& state, core::App& app) {
  return giveaway::stop_run(app, state, giveaway::Origin::window);
}

Result<std::vector<models::GiveawayWinner>> draw_giveaway(core::AppState& state, core::App& app) {
  auto drawn = giveaway::draw_and_announce(app, state, giveaway::Origin::window);
  if (!drawn) return fail(drawn.error());
  return std::move(drawn->winners);
}

Result<std::optional<models::ActiveGiveawayView>> get_active_giveaway(core::AppState& state) {
  auto db = state.db.lock();
  return giveaway::get_active_view(*db);
}

Result<std::vector<models::GiveawayRunHistory>> list_giveaway_history(core::AppState& state,
                                                                      std::optional<std::int64_t> limit) {
  auto db = state.db.lock();
  return giveaway::list_winner_history(*db, limit.value_or(50));
}

}  // namespace wavelark::commands

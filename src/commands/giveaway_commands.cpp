/*
 * Runs the giveaway commands: each changes or reads the database under a short hold of its lock,
 * and the changing ones then tell the activity feed and emit "giveaway-updated". Stopping and
 * drawing read the running giveaway first, because the feed entry needs its title and id after the
 * run has closed. Errors from the change itself return before any entry or event, so listeners
 * hear only of changes that took place.
 */
#include "commands/giveaway_commands.hpp"

#include "app/activity.hpp"
#include "common/text.hpp"
#include "db/storage.hpp"
#include "giveaway/giveaway.hpp"

namespace wavelark::commands {

namespace {

void giveaway_entry(const app::App& app, const std::string& title, const std::string& detail, const std::string& id) {
  activity::push(app, "giveaway", title, detail, "/giveaways", id);
}

// The running giveaway, read under its own hold of the lock.
Result<std::optional<models::ActiveGiveawayView>> active_view(app::AppState& state) {
  auto db = state.db.lock();
  return giveaway::get_active_view(*db);
}

}  // namespace

Status start_giveaway(app::AppState& state, app::App& app, const std::string& id) {
  {
    auto db = state.db.lock();
    if (auto started = giveaway::start(*db, id); !started) return started;
  }
  // The giveaway has already started here, so a failed or empty lookup does not fail the command;
  // the feed entry just keeps this generic title.
  std::string title = "Giveaway";
  {
    auto db = state.db.lock();
    if (auto all = db::list_giveaways(*db))
      for (const auto& g : *all)
        if (g.id == id) title = g.title;
  }
  giveaway_entry(app, title, "Started", id);
  app.emit("giveaway-updated", "null");
  return {};
}

Status stop_giveaway(app::AppState& state, app::App& app) {
  // The lock is released between this read and the stop. With nothing running the view is empty:
  // stop_active still decides the result, and only the feed entry is skipped.
  auto running = active_view(state);
  if (!running) return fail(running.error());
  {
    auto db = state.db.lock();
    if (auto stopped = giveaway::stop_active(*db); !stopped) return stopped;
  }
  if (*running) giveaway_entry(app, (*running)->giveaway.title, "Stopped", (*running)->giveaway.id);
  app.emit("giveaway-updated", "null");
  return {};
}

Result<std::vector<models::GiveawayWinner>> draw_giveaway(app::AppState& state, app::App& app) {
  auto running = active_view(state);
  if (!running) return fail(running.error());
  // The lambda limits the lock to the draw itself, so the database is free again before the
  // announcement is built and sent.
  Result<giveaway::DrawOutcome> drawn = [&] {
    auto db = state.db.lock();
    return giveaway::draw_open_run(*db);
  }();
  if (!drawn) return fail(drawn.error());
  // The announcement names the run this draw closed, whatever opened since.
  Result<std::string> announcement = [&] {
    auto db = state.db.lock();
    return giveaway::format_announce(*db, drawn->run_id, drawn->winners);
  }();
  if (!announcement) return fail(announcement.error());
  {
    // The database lock is no longer held here, so the two locks are never nested in this
    // function.
    auto tx = state.chat_tx.lock();
    // No bot, or one whose chat connection has ended: the announcement is not said, and that is no failure.
    // The draw stands either way; a refused announcement is said in the activity feed.
    if (*tx && !announcement->empty()) {
      // An entry is written only when the send failed for a reason other than a closed channel and
      // a title is known.
      if (auto taken = (*tx)->send(app::ChatOutbound{*announcement, app::ChatKind::own});
          !taken && taken.error() != app::kChannelClosed && *running)
        giveaway_entry(app, (*running)->giveaway.title, "Announcement not sent \u2014 " + taken.error(),
                       (*running)->giveaway.id);
    }
  }
  if (*running)
    giveaway_entry(app, (*running)->giveaway.title,
                   "Winner(s): " + text::join(giveaway::winner_mentions(drawn->winners), ", "),
                   (*running)->giveaway.id);
  app.emit("giveaway-updated", "null");
  // The winners are moved out last, since the feed entry above still reads them.
  return std::move(drawn->winners);
}

Result<std::optional<models::ActiveGiveawayView>> get_active_giveaway(app::AppState& state) {
  return active_view(state);
}

Result<std::vector<models::GiveawayRunHistory>> list_giveaway_history(app::AppState& state,
                                                                      std::optional<std::int64_t> limit) {
  auto db = state.db.lock();
  // Without a limit from the caller, 50 is passed on.
  return giveaway::list_winner_history(*db, limit.value_or(50));
}

}  // namespace wavelark::commands

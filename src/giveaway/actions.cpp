#include "giveaway/actions.hpp"

#include <optional>
#include <string>

#include "common/text.hpp"
#include "core/activity.hpp"
#include "core/app_state.hpp"
#include "core/chat_catch_up.hpp"
#include "db/storage.hpp"

namespace wavelark::giveaway {
namespace {

std::string_view suffix(Origin origin) { return origin == Origin::stream_deck ? " (Stream Deck)" : ""; }

void log(const core::App& app, std::string_view title, const std::string& detail, std::string_view id) {
  activity::push(app, "giveaway", title, detail, "/giveaways", std::string(id));
}

void updated(const core::App& app) { app.emit("giveaway-updated", "null"); }

}  // namespace

Status start_run(const core::App& app, core::AppState& state, std::string_view id, Origin origin) {
  std::string title = "Giveaway";
  {
    auto db = state.db.lock();
    if (auto started = start(*db, id); !started) return started;
    if (auto all = db::list_giveaways(*db))
      for (const auto& g : *all)
        if (g.id == id) {
          title = g.title;
          break;
        }
  }
  log(app, title, std::string("Started").append(suffix(origin)), id);
  updated(app);
  return {};
}

Status stop_run(const core::App& app, core::AppState& state, Origin origin) {
  std::optional<ActiveGiveawayView> was_open;
  {
    auto db = state.db.lock();
    auto view = get_active_view(*db);
    if (!view) return fail(view.error());
    was_open = std::move(*view);
    if (auto stopped = stop_active(*db); !stopped) return stopped;
  }
  if (was_open)
    log(app, was_open->giveaway.title, std::string("Stopped").append(suffix(origin)), was_open->giveaway.id);
  updated(app);
  return {};
}

Result<DrawOutcome> draw_and_announce(const core::App& app, core::AppState& state, Origin origin) {
  Result<DrawOutcome> drawn = fail(std::string());
  Result<std::string> announcement = std::string();
  {
    auto db = state.db.lock();
    drawn = draw_open_run(*db);
    if (!drawn) return drawn;
    // The announcement names the run this draw closed, whatever opened since.
    if (!drawn->winners.empty()) announcement = format_announce(*db, drawn->run_id, drawn->winners);
  }
  if (!drawn->winners.empty()) {
    const auto mentions = text::join(winner_mentions(drawn->winners), ", ");
    const std::string detail = origin == Origin::auto_draw ? "Auto-drew winner(s): " + mentions
                                                           : "Winner(s): " + mentions + std::string(suffix(origin));
    // The winners are stored: the feed and the page hear of them even when the announcement cannot be made.
    log(app, drawn->giveaway.title, detail, drawn->giveaway.id);
  }
  updated(app);
  if (!announcement) {
    drawn->format_error = announcement.error();
    return drawn;
  }
  if (!drawn->winners.empty()) {
    if (!announcement->empty()) {
      std::optional<core::ChatSender> sender = *state.chat_tx.lock();
      // No bot, or one whose chat connection has ended: the announcement is not said, and that is no failure.
      // A full queue that refuses it is: the draw stands, and whoever asked is told.
      if (sender)
        if (auto taken = sender->send(core::ChatOutbound{*announcement, core::ChatKind::own});
            !taken && taken.error() != core::kChannelClosed)
          drawn->not_announced = taken.error();
    }
    // The Stream Deck's answer carries the refusal instead.
    if (drawn->not_announced && origin != Origin::stream_deck)
      log(app, drawn->giveaway.title, "Announcement not sent \u2014 " + *drawn->not_announced, drawn->giveaway.id);
  }
  return drawn;
}

boost::asio::awaitable<Result<DrawOutcome>> draw_after_chat(const core::App& app, core::AppState& state, Origin origin,
                                                            std::chrono::milliseconds wait_limit) {
  co_await core::catch_up_with_chat(app, wait_limit);
  co_return draw_and_announce(app, state, origin);
}

}  // namespace wavelark::giveaway

#pragma once
// Giveaway runs: start, stop, the open run's view, the fair draw, the announcement, the winner history,
// and the chat step that takes entries and draw commands. All but handle_chat take a connection that the
// caller holds locked for the whole call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/app.hpp"
#include "db/connection.hpp"
#include "db/models.hpp"
#include "db/views.hpp"
#include "twitch/irc/chat_types.hpp"

namespace wavelark::giveaway {

using models::ActiveGiveawayView;
using models::GiveawayRunHistory;
using models::GiveawayWinner;

inline constexpr std::string_view kNotFound = "Giveaway not found.";
inline constexpr std::string_view kDefinitionMissing = "Giveaway definition missing.";
inline constexpr std::string_view kNoOpenGiveaway = "No open giveaway.";
inline constexpr std::string_view kNoEntries = "No one has entered yet.";
inline constexpr std::string_view kDurationTooLong =
    "The giveaway’s duration is too long to schedule. Use a shorter duration.";

// Closes every open run, then opens a new run of the giveaway `id`. A duration whose end lies past what
// the clock can hold is refused first (kDurationTooLong) and changes nothing.
Status start(db::Connection& db, std::string_view id);
// Closes every open run without drawing.
Status stop_active(db::Connection& db);
// The open run with the latest start, none when no run is open.
Result<std::optional<ActiveGiveawayView>> get_active_view(db::Connection& db);
// A fresh draw and what it was drawn for, so the announcement names the run that was just drawn.
struct DrawOutcome {
  std::string run_id;
  models::Giveaway giveaway;
  std::vector<GiveawayWinner> winners;
  bool fresh = false;  // false: the run already had winners and nothing changed
  // Set by draw_and_announce when the chat queue refused the announcement: why.
  std::optional<std::string> not_announced;
  // Set by draw_and_announce when the announcement could not be made from the stored winners: why.
  std::optional<std::string> format_error;
};
// draw_winners with the run and giveaway it drew.
Result<DrawOutcome> draw_open_run(db::Connection& db);
// Draws the open run: an unbiased shuffle of its entrants on the OS's secure random source, the first
// max(winner_count, 1) of them (at most all) stored as winners, the run closed. A run that already has
// winners returns them unchanged.
Result<std::vector<GiveawayWinner>> draw_winners(db::Connection& db);
// The announcement of the run `run_id` for these winners: "${winner}", "${prize}", "${entries}" replaced.
Result<std::string> format_announce(db::Connection& db, std::string_view run_id,
                                    const std::vector<GiveawayWinner>& winners);
// The same for the run with the latest start (open or closed).
Result<std::string> format_announce(db::Connection& db, const std::vector<GiveawayWinner>& winners);
// Closed runs with winners, newest first; the limit is brought into 1..200.
Result<std::vector<GiveawayRunHistory>> list_winner_history(db::Connection& db, std::int64_t limit);

// "@login" for each winner, in order.
std::vector<std::string> winner_mentions(const std::vector<GiveawayWinner>& winners);

// Uniform index in [0, bound) from the OS's secure random source, without modulo bias (0 for a bound of 0).
std::uint64_t secure_uniform(std::uint64_t bound);
// Fisher-Yates on the secure source.
template <class T>
void secure_shuffle(std::vector<T>& items) {
  for (std::size_t i = items.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(secure_uniform(i));
    std::swap(items[i - 1], items[j]);
  }
}

// What the chat step made of a message.
struct ChatOutcome {
  bool handled = false;
  std::optional<std::string> reply;
  // An entry's confirmation waits behind everything else; a draw's announcement goes first.
  core::ChatKind kind = core::ChatKind::reply;
};

// Entry and draw commands of the open run, on a connection the caller holds locked. Inside the caller's
// transaction (a batch of chat lines) an entry is one statement and a draw one savepoint.
ChatOutcome handle_chat(const core::App& app, db::Connection& db, const twitch::irc::IncomingChat& msg);

}  // namespace wavelark::giveaway

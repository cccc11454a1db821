/*
 * Carries a giveaway from opening to announcement on top of the database rows. start closes
 * whatever is open and inserts a new run, handle_chat adds the entries typed in chat to it, and
 * draw_open_run shuffles the entrants, cuts the list down to the winners and stores them. The chat
 * draw command and draw_winners share that one draw, and the announcement is formatted afterwards
 * for the run that was drawn. handle_chat judges each message against a cached copy of the open
 * run, while the draw itself reads the tables afresh.
 */
#include "giveaway/giveaway.hpp"
#include "core/stored_settings.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/saturating.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "core/activity.hpp"
#include "db/change_stamp.hpp"
#include "db/giveaway_rows.hpp"
#include "db/storage.hpp"

namespace wavelark::giveaway {
namespace {

// The open run as the chat step needs it: which run, and its giveaway. Rebuilt only when the tables
// changed, so a chat message costs no query while nothing is going on.
struct OpenRun {
  // False when no run is open and also when the run's giveaway is gone; run_id and giveaway are
  // then left empty, so check this before using them.
  bool open = false;
  bool definition_missing = false;
  std::string run_id;
  models::Giveaway giveaway;
};

// One cache for the whole process, created on first use, whichever connection handle_chat is
// called with.
db::StampedCache<OpenRun>& open_run_cache() {
  static db::StampedCache<OpenRun> cache;
  return cache;
}

// Walks the full list for a matching id. The two layers differ: a failure means the list could not
// be read, an empty optional means no giveaway has this id.
Result<std::optional<models::Giveaway>> find_giveaway(db::Connection& db, std::string_view id) {
  auto all = db::list_giveaways(db);
  if (!all) return fail(all.error());
  for (auto& g : *all)
    if (g.id == id) return std::optional<models::Giveaway>{std::move(g)};
  return std::optional<models::Giveaway>{};
}

// Works left to right and steps over the text just inserted, so a replacement that contains `from`
// is not expanded again: "a" to "aa" turns "aba" into "aabaa" and ends. An empty `from` would
// match at every position without end, hence the early return.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Both format_announce overloads end here: with a run id for that run, with nullopt for the one
// with the latest start. A placeholder may occur several times or not at all in the template.
Result<std::string> announce_from(db::Connection& db, std::optional<std::string_view> run_id,
                                  const std::vector<GiveawayWinner>& winners) {
  auto source = db::read_announcement_source(db, run_id);
  if (!source) return fail(source.error());
  std::string out = std::move(source->announce_template);
  replace_all(out, "${winner}", text::join(winner_mentions(winners), ", "));
  replace_all(out, "${prize}", source->prize);
  replace_all(out, "${entries}", std::to_string(source->entries));
  return out;
}

// The chat step's match: the whole text, or the text starting with the command and one blank.
bool matches(std::string_view lowered, std::string_view command) {
  // Both sides must already be lower-cased. For "!enter", the texts "!enter" and "!enter please"
  // match, "!entered" does not.
  if (lowered == command) return true;
  return lowered.size() > command.size() && lowered.starts_with(command) && lowered[command.size()] == ' ';
}

}  // namespace

Status start(db::Connection& db, std::string_view id) {
  // Read once, so the limit check, the stored start and the stored end all count from the same
  // instant.
  const auto now = std::chrono::system_clock::now();
  // A run whose end cannot be written as a date is refused before anything changes, so a mistyped
  // duration never closes the giveaway that is running.
  if (auto found = find_giveaway(db, id); found && *found && (*found)->duration_mins.value_or(0) > 0) {
    // The end in Unix seconds: 90 minutes add 5400. The sums saturate, because a wrapped one could
    // turn negative and slip under the limit.
    const auto end = sat::add(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(),
                              sat::mul(*(*found)->duration_mins, 60));
    if (end >= sat::kMaxUnixSeconds) return fail(std::string(kDurationTooLong));
  }
  if (auto closed = db::close_open_giveaway_runs(db); !closed) return closed;
  auto found = find_giveaway(db, id);
  if (!found) return fail(found.error());
  if (!*found) return fail(std::string(kNotFound));
  const auto& gw = **found;

  // Stays empty for a giveaway without a duration, and the run is then stored without an end.
  std::optional<std::string> ends_at;
  if (gw.duration_mins) ends_at = clock::rfc3339_utc(sat::add_minutes(now, *gw.duration_mins));

  return db::insert_open_giveaway_run(db, new_uuid_v4(), gw.id, clock::rfc3339_utc(now), ends_at);
}

Status stop_active(db::Connection& db) { return db::close_open_giveaway_runs(db); }

// Joins the open run, its giveaway and its entry count. No open run is an empty result, but a run
// whose giveaway is gone is a failure, unlike in handle_chat, which then ignores the message.
Result<std::optional<ActiveGiveawayView>> get_active_view(db::Connection& db) {
  auto run = db::read_open_giveaway_run(db);
  if (!run) return fail(run.error());
  if (!*run) return std::optional<ActiveGiveawayView>{};
  auto gw = find_giveaway(db, (*run)->giveaway_id);
  if (!gw) return fail(gw.error());
  if (!*gw) return fail(std::string(kDefinitionMissing));
  auto count = db::count_giveaway_entries(db, (*run)->id);
  if (!count) return fail(count.error());

  ActiveGiveawayView view;
  view.giveaway = std::move(**gw);
  view.run_id = (*run)->id;
  view.status = (*run)->status;
  view.started_at = (*run)->started_at;
  view.ends_at = (*run)->ends_at;
  view.entry_count = *count;
  view.winners = db::read_stored_winners((*run)->winners_json);
  return std::optional<ActiveGiveawayView>{std::move(view)};
}

Result<DrawOutcome> draw_open_run(db::Connection& db) {
  auto active = get_active_view(db);
  if (!active) return fail(active.error());
  if (!*active) return fail(std::string(kNoOpenGiveaway));
  auto& view = **active;
  DrawOutcome out;
  out.run_id = view.run_id;
  out.giveaway = view.giveaway;
  // Winners already stored are handed back with `fresh` still false and the entrants are not read,
  // so a repeated draw cannot replace them.
  if (!view.winners.empty()) {
    out.winners = std::move(view.winners);
    return out;
  }

  auto listed = db::list_giveaway_entrants(db, view.run_id);
  if (!listed) return fail(listed.error());
  std::vector<GiveawayWinner> entrants = std::move(*listed);
  if (entrants.empty()) return fail(std::string(kNoEntries));

  // After an unbiased shuffle every entrant is equally likely to stand in any place, so the first
  // n are a fair pick.
  secure_shuffle(entrants);
  // At least one winner and at most all entrants: a winner_count of 0 draws 1, and a count of 3
  // with 2 entrants draws 2.
  const auto wanted = std::max<std::int64_t>(view.giveaway.winner_count, 1);
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(wanted, static_cast<std::int64_t>(entrants.size())));
  entrants.resize(n);

  std::string winners_json;
  try {
    // An exception here becomes an ordinary failure before anything is stored, so the run stays
    // open.
    winners_json = models::to_json(entrants);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (auto r = db::store_giveaway_winners(db, view.run_id, winners_json); !r) return fail(r.error());

  // A summary of this draw, written only after the winners are stored. The result of that write is
  // ignored on purpose of the draw standing without it, and invalid UTF-8 in a login is replaced
  // in the dump instead of throwing.
  nlohmann::ordered_json record;
  record["at"] = clock::now_rfc3339_utc();
  record["entryCount"] = view.entry_count;
  record["runId"] = view.run_id;
  record["winners"] = nlohmann::ordered_json::array();
  for (const auto& w : entrants) record["winners"].push_back(w.login);
  (void)core::write(db, core::settings::last_giveaway_draw,
                    record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  out.winners = std::move(entrants);
  out.fresh = true;
  return out;
}

Result<std::vector<GiveawayWinner>> draw_winners(db::Connection& db) {
  auto drawn = draw_open_run(db);
  if (!drawn) return fail(drawn.error());
  return std::move(drawn->winners);
}

Result<std::string> format_announce(db::Connection& db, std::string_view run_id,
                                    const std::vector<GiveawayWinner>& winners) {
  return announce_from(db, run_id, winners);
}

Result<std::string> format_announce(db::Connection& db, const std::vector<GiveawayWinner>& winners) {
  return announce_from(db, std::nullopt, winners);
}

Result<std::vector<GiveawayRunHistory>> list_winner_history(db::Connection& db, std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, 200);
  return db::list_giveaway_history(db, limit);
}

std::vector<std::string> winner_mentions(const std::vector<GiveawayWinner>& winners) {
  std::vector<std::string> out;
  out.reserve(winners.size());
  for (const auto& w : winners) out.push_back("@" + w.login);
  return out;
}

std::uint64_t secure_uniform(std::uint64_t bound) {
  // A bound of 0 must leave here, since the remainder below would divide by zero.
  if (bound <= 1) return 0;
  // Values below `threshold` would make the low results more likely than the high ones: draw again.
  const std::uint64_t threshold = (0 - bound) % bound;
  // For a bound of 6 the threshold is 4: the values 0 to 3 are drawn again, and the 2^64 - 4 left
  // divide evenly into six results.
  for (;;) {
    std::uint64_t x = 0;
    secure_random_bytes(&x, sizeof x);
    if (x >= threshold) return x % bound;
  }
}

// Returns an unhandled outcome when the message is no command of the open run. Handled without a
// reply means the command was recognised and is passed over in silence, or needed no answer.
ChatOutcome handle_chat(const core::App& app, db::Connection& db, const twitch::irc::IncomingChat& msg) {
  // No run and a missing giveaway are returned as values with `open` false, not as failures.
  auto cached = open_run_cache().get(db, [](db::Connection& c) -> Result<OpenRun> {
    auto row = db::read_open_giveaway_run(c);
    if (!row) return fail(row.error());
    OpenRun r;
    if (!*row) return r;
    auto gw = find_giveaway(c, (*row)->giveaway_id);
    if (!gw) return fail(gw.error());
    if (!*gw) {
      r.definition_missing = true;
      return r;
    }
    r.open = true;
    r.run_id = (*row)->id;
    r.giveaway = std::move(**gw);
    return r;
  });
  if (!cached || !(*cached)->open) return {};
  // Shares ownership of the cached run, so it stays alive for this call even if the cache entry is
  // replaced meanwhile.
  const std::shared_ptr<const OpenRun> run = *cached;

  const std::string lowered = text::to_lower(text::trim(msg.text));
  const std::string entry_cmd = text::to_lower(run->giveaway.entry_command);
  const std::string draw_cmd = text::to_lower(run->giveaway.draw_command);
  // The entry command is tested first: if both commands are the same word, the message counts as
  // an entry.
  const bool is_entry = matches(lowered, entry_cmd);
  if (!is_entry && !matches(lowered, draw_cmd)) return {};

  if (is_entry) {
    const auto& gw = run->giveaway;
    // Moderators pass the subscriber rule without a subscription, but exclude_mods on the next
    // line can still keep them out.
    if (gw.eligibility == "sub" && !msg.is_subscriber && !msg.is_mod) return {true, std::nullopt};
    if (gw.exclude_mods && msg.is_mod) return {true, std::nullopt};
    if (msg.is_broadcaster) return {true, std::nullopt};
    auto inserted = db::add_giveaway_entry(db, run->run_id, msg.user_id, msg.login, clock::now_rfc3339_utc());
    if (!inserted) return {};
    app.emit("giveaway-updated", "null");
    // Nothing new was stored for this viewer, so there is no activity entry and no confirmation.
    if (!*inserted) return {true, std::nullopt};
    activity::push(app, "giveaway", gw.title, msg.display_name + " entered", "/giveaways", gw.id);
    if (gw.confirm_entry)
      return {true, "@" + msg.display_name + " you're in! Good luck \u2728", core::ChatKind::confirmation};
    return {true, std::nullopt};
  }
  if (!msg.is_mod && !msg.is_broadcaster) return {true, std::nullopt};

  // Reads the open run from the database again instead of trusting the cached one. A failure such
  // as "No one has entered yet." becomes the chat reply.
  auto drawn = draw_open_run(db);
  if (!drawn) return {true, drawn.error()};
  if (drawn->winners.empty()) return {true, std::nullopt};
  // The winners are stored: the feed and the page hear of them whatever becomes of the announcement.
  activity::push(app, "giveaway", drawn->giveaway.title,
                 "Winner(s): " + text::join(winner_mentions(drawn->winners), ", "), "/giveaways", drawn->giveaway.id);
  app.emit("giveaway-updated", "null");
  // Asks by run id, since the drawn run is closed by now. If formatting fails, the draw stands and
  // chat hears nothing.
  auto announcement = format_announce(db, drawn->run_id, drawn->winners);
  if (!announcement) return {true, std::nullopt};
  return {true, std::move(*announcement), core::ChatKind::own};
}

}  // namespace wavelark::giveaway

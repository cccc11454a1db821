#pragma once
// The rows of giveaway runs and their entries: one function per statement the giveaway feature runs. Each
// takes a connection the caller holds locked; failures are SQLite's own text, or a text naming the column
// whose stored value does not convert. Giveaway definitions themselves are in db/storage.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/connection.hpp"
#include "db/models.hpp"
#include "db/views.hpp"

namespace wavelark::db {

// The failure of a read that needs a row and found none.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// One row of giveaway_runs as stored.
struct GiveawayRunRow {
  std::string id;
  std::string giveaway_id;
  std::string status;
  std::optional<std::string> ends_at;
  std::string started_at;
  std::string winners_json;
};

// Reads giveaway_runs: the open run with the latest start, none when no run is open.
Result<std::optional<GiveawayRunRow>> read_open_giveaway_run(Connection& db);
// Writes giveaway_runs: every open run becomes closed (winners untouched).
Status close_open_giveaway_runs(Connection& db);
// Writes giveaway_runs: a new open run without winners. `ends_at` absent: the run has no end.
Status insert_open_giveaway_run(Connection& db, std::string_view run_id, std::string_view giveaway_id,
                                std::string_view started_at, const std::optional<std::string>& ends_at);
// Writes giveaway_runs: stores the run's winners (compact JSON) and closes it. An unknown id changes nothing.
Status store_giveaway_winners(Connection& db, std::string_view run_id, std::string_view winners_json);

// Reads giveaway_entries: how many entered the run.
Result<std::int64_t> count_giveaway_entries(Connection& db, std::string_view run_id);
// Reads giveaway_entries: everyone who entered the run, in the table's order.
Result<std::vector<models::GiveawayWinner>> list_giveaway_entrants(Connection& db, std::string_view run_id);
// Writes giveaway_entries: the user's entry into the run. True when it was added, false when the user had
// entered already (the first entry stays as it was).
Result<bool> add_giveaway_entry(Connection& db, std::string_view run_id, std::string_view user_id,
                                std::string_view login, std::string_view entered_at);

// What an announcement is made from: the giveaway's template and prize, and the run's entry count.
struct AnnouncementSource {
  std::string announce_template;
  std::string prize;
  std::int64_t entries = 0;
};
// Reads giveaway_runs, giveaways and giveaway_entries for the run `run_id`, or, without one, for the run
// with the latest start (open or closed). Fails with kNoRows when there is no such run or its giveaway is gone.
Result<AnnouncementSource> read_announcement_source(Connection& db, std::optional<std::string_view> run_id);

// Winners as stored in a run's winners_json; a text that does not read as a list of winners reads as none.
std::vector<models::GiveawayWinner> read_stored_winners(std::string_view json);

// Reads giveaway_runs, giveaways and giveaway_entries: closed runs that have winners, newest start first,
// at most `limit` of them (the caller brings the limit into range).
Result<std::vector<models::GiveawayRunHistory>> list_giveaway_history(Connection& db, std::int64_t limit);

}  // namespace wavelark::db

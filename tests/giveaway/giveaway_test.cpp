// Giveaway runs: start, stop, entries and draws from chat, the fair draw, the announcement and history.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "../engine/engine_fixture.hpp"
#include "engine/chat_handler.hpp"
#include "giveaway/giveaway.hpp"

using namespace wavelark;
using twitch::irc::IncomingChat;
using wavelark::test_support::EngineFixture;
using wavelark::test_support::sample_chat;

namespace {

// Drives giveaway runs from definition to history against the engine state of a test fixture. A
// test stores a definition through the fixture, starts a run by the stored id, sends chat messages
// into it and then draws or stops it; what the front end and the activity list were told is read
// back from the fixture. The small wrapper below takes the database lock for one call and releases
// it on return. A test that needs the lock itself therefore takes it in an inner scope or after
// its last wrapper call.
models::Giveaway definition(std::string title = "Key", std::int64_t winners = 1) {
  models::Giveaway g;
  g.title = std::move(title);
  g.prize = "a game key";
  g.entry_command = "!enter";
  g.draw_command = "!draw";
  g.winner_count = winners;
  g.eligibility = "everyone";
  g.announce_template = "Congrats ${winner}! You win ${prize} (${entries} entries)";
  return g;
}

// Builds a message whose login and display name follow from the id, so id "1" gives "user1" and
// "User1". No role but the moderator flag is set here, which leaves the rest at the defaults of
// IncomingChat.
IncomingChat chatter(std::string id, std::string text, bool mod = false) {
  IncomingChat m;
  m.user_id = id;
  m.login = "user" + id;
  m.display_name = "User" + id;
  m.text = std::move(text);
  m.is_mod = mod;
  return m;
}

// Holds a reference to the fixture, so the fixture has to be declared first and outlive it.
struct Giveaways {
  EngineFixture& f;
  Status start(const std::string& id) {
    auto db = f.state().db.lock();
    return giveaway::start(*db, id);
  }
  // No open run and a failed lookup both come back as nullopt, but a failed lookup also marks the
  // test as failed, so EXPECT_FALSE(active()) cannot pass on a database error.
  std::optional<models::ActiveGiveawayView> active() {
    auto db = f.state().db.lock();
    auto v = giveaway::get_active_view(*db);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  Result<std::vector<models::GiveawayWinner>> draw() {
    auto db = f.state().db.lock();
    return giveaway::draw_winners(*db);
  }
  // The handler gets the app and the already locked database side by side; the lock lasts until
  // the outcome has been returned.
  giveaway::ChatOutcome chat(const IncomingChat& m) {
    auto db = f.state().db.lock();
    return giveaway::handle_chat(f.app, *db, m);
  }
};

}  // namespace

TEST(Giveaway, StartOpensOneRunAndClosesThePreviousOneWithoutWinners) {
  EngineFixture f;
  Giveaways g{f};
  auto a = definition("A");
  a.duration_mins = 10;
  a = f.giveaway(a);
  const auto b = f.giveaway(definition("B"));

  ASSERT_TRUE(g.start(a.id));
  auto view = g.active();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->giveaway.id, a.id);
  EXPECT_EQ(view->status, "open");
  clock::TimePoint started, ends;
  // Both times are stored as text and have to be parsed before they can be subtracted. With
  // duration_mins = 10 the end must lie exactly ten minutes after the start.
  ASSERT_TRUE(view->ends_at && clock::parse_rfc3339(*view->ends_at, ends));
  ASSERT_TRUE(clock::parse_rfc3339(view->started_at, started));
  EXPECT_EQ(ends - started, std::chrono::minutes(10));
  // This entry goes into run A. It makes the zero count of run B below meaningful, and it gives A
  // an entrant but no winner, so the empty history at the end shows that entrants alone do not put
  // a run there.
  g.chat(chatter("1", "!enter"));

  ASSERT_TRUE(g.start(b.id));
  view = g.active();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->giveaway.id, b.id);
  // B was stored without a duration, so its run has no end time.
  EXPECT_FALSE(view->ends_at);
  EXPECT_EQ(view->entry_count, 0);

  // An unknown id still closes what was open.
  EXPECT_EQ(g.start("nope"), Status(fail("Giveaway not found.")));
  EXPECT_FALSE(g.active());
  auto db = f.state().db.lock();
  auto history = giveaway::list_winner_history(*db, 10);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
}

TEST(Giveaway, DurationsBeyondTheClockAreRefusedOrSaturate) {
  EngineFixture f;
  Giveaways g{f};
  // An end past what the clock holds is refused before anything changes.
  auto forever = definition();
  // The largest 64-bit count of minutes overflows as soon as it is converted to seconds or
  // anything finer, so the range must be checked before the conversion.
  forever.duration_mins = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(g.start(f.giveaway(forever).id), Status(fail(std::string(giveaway::kDurationTooLong))));
  EXPECT_FALSE(g.active());
  // A hugely negative one ends at once instead of wrapping into the future.
  auto past = definition();
  past.duration_mins = std::numeric_limits<std::int64_t>::min();
  ASSERT_TRUE(g.start(f.giveaway(past).id));
  auto view = g.active();
  ASSERT_TRUE(view && view->ends_at);
  // The end is held at the Unix epoch. The run is still returned as active although its end has
  // passed, which is what lets the test read the value.
  EXPECT_EQ(*view->ends_at, "1970-01-01T00:00:00+00:00");
}

TEST(GiveawayChat, EntryCommandsAndEligibility) {
  EngineFixture f;
  Giveaways g{f};
  auto d = definition();
  d.eligibility = "sub";
  d.confirm_entry = true;
  d = f.giveaway(d);
  ASSERT_TRUE(g.start(d.id));

  IncomingChat vip = sample_chat([](auto& m) { return m.is_vip && !m.is_mod && m.login == "nerixyz"; });
  // Clearing the flag makes sure that VIP status alone is what gets refused under the "sub" rule.
  vip.is_subscriber = false;
  const IncomingChat mod = sample_chat([](auto& m) { return m.login == "randers"; });
  const IncomingChat owner = sample_chat([](auto& m) { return m.is_broadcaster; });
  const IncomingChat sub = sample_chat([](auto& m) { return m.login == "badgy"; });
  auto with = [](IncomingChat m, const char* text) {
    m.text = text;
    return m;
  };

  // The two results are independent: handled without a reply means the message was swallowed
  // silently, while not handled leaves it free for other chat commands.
  struct Case {
    IncomingChat msg;
    bool handled;
    std::optional<std::string> reply;
  } cases[] = {
      {with(sub, "!ENTER please"), true, "@badgy you're in! Good luck \u2728"},
      {with(sub, "  !enter  "), true, std::nullopt},  // entered already
      {with(mod, "!enter"), true, "@randers you're in! Good luck \u2728"},
      {with(vip, "!enter"), true, std::nullopt},    // a VIP who is not a subscriber
      {with(owner, "!enter"), true, std::nullopt},  // the broadcaster never enters
      {with(sub, "!enterx"), false, std::nullopt},
      {with(sub, "!enter\tnow"), false, std::nullopt},
      {with(sub, "hello"), false, std::nullopt},
  };
  // The rows share one run and depend on their order: the second is a repeat only because the
  // first entered badgy. They also show how the command is matched: letter case and outer blanks
  // do not matter and text may follow a space, but a tab does not end the command word.
  for (const auto& c : cases) {
    auto out = g.chat(c.msg);
    EXPECT_EQ(out.handled, c.handled) << c.msg.text;
    EXPECT_EQ(out.reply, c.reply) << c.msg.text;
    // Confirmations wait behind everything else.
    if (out.reply) {
      EXPECT_EQ(out.kind, core::ChatKind::confirmation) << c.msg.text;
    }
  }
  EXPECT_EQ(g.active()->entry_count, 2);
  // Every entry attempt that reached the table told the front end, repeated ones included.
  EXPECT_EQ(f.count("giveaway-updated"), 3u);
  // The repeated attempt by badgy notified the front end but adds no activity line, so three
  // updates stand beside two entries here.
  EXPECT_EQ(f.activity_details(), (std::vector<std::string>{"badgy entered", "randers entered"}));

  // With moderators excluded the moderator's attempt is swallowed.
  d.exclude_mods = true;
  // Opening the run to everyone leaves exclude_mods as the one reason to turn the moderator away.
  d.eligibility = "everyone";
  f.giveaway(d);
  // The changed definition takes effect with a new run, started while the previous one is still
  // open, so the count begins at zero again.
  ASSERT_TRUE(g.start(d.id));
  EXPECT_TRUE(g.chat(with(mod, "!enter")).handled);
  EXPECT_EQ(g.active()->entry_count, 0);
}

TEST(GiveawayChat, DrawCommandAnnouncesTheDrawnRunAndThenFallsThroughToCommands) {
  EngineFixture f;
  Giveaways g{f};
  const auto d = f.giveaway(definition("Key", 2));
  ASSERT_TRUE(g.start(d.id));

  // A draw without entrants answers but does not close the run, so people can still enter
  // afterwards.
  EXPECT_EQ(g.chat(chatter("9", "!draw", true)).reply, "No one has entered yet.");
  EXPECT_TRUE(g.active());  // still open

  for (const char* id : {"1", "2", "3"}) g.chat(chatter(id, "!enter"));
  // Only moderators and the broadcaster draw.
  auto refused = g.chat(chatter("4", "!draw"));
  EXPECT_TRUE(refused.handled);
  EXPECT_FALSE(refused.reply);
  // Drops the updates caused by the three entries, so that the count below covers the draw alone.
  f.shell.clear_events();

  auto drawn = g.chat(chatter("9", "!draw", true));
  ASSERT_TRUE(drawn.handled && drawn.reply);
  EXPECT_FALSE(g.active());
  EXPECT_EQ(f.count("giveaway-updated"), 1u);
  const auto entries = f.activity();
  ASSERT_EQ(entries.size(), 1u);
  const std::string detail = entries[0]["detail"];
  ASSERT_TRUE(detail.starts_with("Winner(s): @user"));
  // The winners are random, so their names are taken from the activity line, for example "@user1,
  // @user3", and put into the expected announcement. Both texts must list them in the same order.
  const std::string winners = detail.substr(std::string("Winner(s): ").size());
  EXPECT_EQ(*drawn.reply, "Congrats " + winners + "! You win a game key (3 entries)");
  // The announcement goes out before answers and confirmations that wait.
  EXPECT_EQ(drawn.kind, core::ChatKind::own);

  // The run is closed: the next "!draw" is an ordinary chat command.
  models::ChatCommand cmd;
  cmd.name = "draw";
  cmd.response = "no giveaway running";
  cmd.enabled = true;
  f.command(cmd);
  // Empty cooldown maps make sure that no earlier use of the command holds the answer back.
  engine::CooldownMap global, user;
  const auto reply = engine::handle_message(f.app, chatter("9", "!draw", true), "chan", global, user);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "no giveaway running");
  EXPECT_EQ(reply->kind, core::ChatKind::reply);
}

TEST(GiveawayDraw, WinnerCountIsAtLeastOneAndAtMostEveryEntrant) {
  EngineFixture f;
  Giveaways g{f};
  // A wanted count of 0 or -4 is raised to 1, and 5 wanted among 3 entrants is lowered to 3.
  struct Case {
    std::int64_t wanted;
    std::size_t entrants, drawn;
  } cases[] = {{0, 3, 1}, {-4, 3, 1}, {2, 3, 2}, {5, 3, 3}};
  for (const auto& c : cases) {
    ASSERT_TRUE(g.start(f.giveaway(definition("W" + std::to_string(c.wanted), c.wanted)).id));
    for (std::size_t i = 0; i < c.entrants; ++i) g.chat(chatter(std::to_string(i), "!enter"));
    auto winners = g.draw();
    ASSERT_TRUE(winners);
    EXPECT_EQ(winners->size(), c.drawn) << c.wanted;
    // A set drops duplicates, so equal sizes prove that nobody was drawn twice in one draw.
    std::set<std::string> distinct;
    for (const auto& w : *winners) distinct.insert(w.user_id);
    EXPECT_EQ(distinct.size(), c.drawn);
    // The first draw closed the run, so a second one finds nothing to draw from. The call inside
    // decltype is not evaluated; it just names the type.
    EXPECT_EQ(g.draw(), decltype(g.draw())(fail("No open giveaway.")));
  }

  // The setting describes the latest draw, here the case with 5 wanted and 3 entrants. The ordered
  // JSON type keeps the keys as they were written, where the plain one would sort them and hide a
  // changed order.
  const auto last = nlohmann::ordered_json::parse(*[&] {
    auto db = f.state().db.lock();
    return *db::get_setting(*db, "last_giveaway_draw");
  }());
  std::vector<std::string> keys;
  for (const auto& [k, v] : last.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "entryCount", "runId", "winners"}));
  EXPECT_EQ(last["entryCount"], 3);
  EXPECT_EQ(last["winners"].size(), 3u);
}

TEST(GiveawayDraw, EveryEntrantWinsEquallyOften) {
  // 600 draws among three entrants: each should win about 200 times. A chi-square above 18.4 (two degrees
  // of freedom) happens by chance once in 10,000 runs.
  EngineFixture f;
  Giveaways g{f};
  (void)f.state().db.lock()->exec("PRAGMA synchronous = OFF");  // many small commits; durability is not the point
  const auto d = f.giveaway(definition());
  std::map<std::string, int> wins;
  constexpr int kDraws = 600;
  for (int i = 0; i < kDraws; ++i) {
    // Each draw closes its run, so the same definition can be started again with no entries.
    ASSERT_TRUE(g.start(d.id));
    for (const char* id : {"a", "b", "c"}) g.chat(chatter(id, "!enter"));
    auto winners = g.draw();
    ASSERT_TRUE(winners && winners->size() == 1);
    ++wins[winners->front().user_id];
  }
  double chi2 = 0;
  for (const char* id : {"a", "b", "c"}) {
    const double expected = kDraws / 3.0;
    // Adds the squared distance from 200, divided by 200, for each entrant. Wins of 220, 190 and
    // 190 would give 2 + 0.5 + 0.5 = 3, far below the bound.
    chi2 += (wins[id] - expected) * (wins[id] - expected) / expected;
  }
  EXPECT_LT(chi2, 18.4) << wins["a"] << " " << wins["b"] << " " << wins["c"];

  // The index source itself over a bound that does not divide 2^64.
  std::array<int, 3> counts{};
  // The result is used directly as an index into three counters, so it has to be 0, 1 or 2. About
  // 10,000 hits are expected for each.
  for (int i = 0; i < 30000; ++i) ++counts[giveaway::secure_uniform(3)];
  chi2 = 0;
  for (int c : counts) chi2 += (c - 10000.0) * (c - 10000.0) / 10000.0;
  EXPECT_LT(chi2, 18.4);
}

TEST(GiveawayAnnounce, NamesTheRunItIsGivenNotTheNewest) {
  EngineFixture f;
  Giveaways g{f};
  auto a = definition("A");
  // The template repeats one placeholder and holds an unknown one: both repeats must be filled in,
  // and the unknown one must stay as it is.
  a.announce_template = "A: ${winner} ${winner} ${prize} ${entries} ${other}";
  a = f.giveaway(a);
  auto b = definition("B");
  b.announce_template = "B: ${winner}";
  b = f.giveaway(b);
  ASSERT_TRUE(g.start(a.id));
  g.chat(chatter("1", "!enter"));
  giveaway::DrawOutcome drawn;
  {
    auto db = f.state().db.lock();
    // Unlike the plain draw, this one also returns the run id, which ties the later announcement
    // to run A.
    auto r = giveaway::draw_open_run(*db);
    ASSERT_TRUE(r);
    drawn = *r;
  }
  ASSERT_TRUE(g.start(b.id));  // a newer run before the announcement is built
  // The caller supplies the winners. Two names are passed although one person entered, so the "1"
  // in the expected text must come from the entries of the run and not from this list.
  const std::vector<models::GiveawayWinner> two = {{"1", "ann"}, {"2", "bob"}};
  auto db = f.state().db.lock();
  EXPECT_EQ(giveaway::format_announce(*db, drawn.run_id, two),
            Result<std::string>("A: @ann, @bob @ann, @bob a game key 1 ${other}"));
  // Without a run id the newest run supplies the template, which is B by now.
  EXPECT_EQ(giveaway::format_announce(*db, two), Result<std::string>("B: @ann, @bob"));
  EXPECT_EQ(giveaway::format_announce(*db, "missing", two), Result<std::string>(fail("Query returned no rows")));
}

TEST(GiveawayHistory, ListsClosedRunsWithWinnersNewestFirstWithinTheClampedLimit) {
  EngineFixture f;
  Giveaways g{f};
  const auto d = f.giveaway(definition());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(g.start(d.id));
    // The ids are 0, 1 and 2 in order of time, so the newest run is recognised by its winner "2".
    g.chat(chatter(std::to_string(i), "!enter"));
    ASSERT_TRUE(g.draw());
  }
  ASSERT_TRUE(g.start(d.id));  // open, and then stopped without winners: not history
  {
    auto db = f.state().db.lock();
    ASSERT_TRUE(giveaway::stop_active(*db));
  }
  auto db = f.state().db.lock();
  auto all = giveaway::list_winner_history(*db, 1000);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->front().winners.front().user_id, "2");
  EXPECT_EQ(all->front().entry_count, 1);
  EXPECT_EQ(all->front().title, "Key");
  // A limit of 0 is raised to 1 and does not return an empty list.
  EXPECT_EQ(giveaway::list_winner_history(*db, 0)->size(), 1u);
}

// The scheduler's passes on an injected clock: timers, the auto-draw of ended giveaways, and the live check
// against the fake Twitch's Helix streams endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bot/scheduler.hpp"
#include "engine/engine_fixture.hpp"
#include "fake_twitch.hpp"
#include "giveaway/giveaway.hpp"
#include "platform/secret_store.hpp"
#include "run_task.hpp"
#include "twitch/auth.hpp"

using namespace wavelark;
using std::chrono::minutes;
using std::chrono::seconds;
using wavelark::test_support::EngineFixture;

namespace {

// Runs the scheduler's steps against an app fixture and reads the results back from the chat
// queue, the activity log, the shell's events and the timer_state rows. Scheduler wraps a fixture
// and a context whose clock is its own `now`, so a test moves `now` forward and calls a step
// again. SchedulerLive adds a fake Twitch server and a token that this function hands out at once.
// Reading the sent lines empties them, so a check sees just the lines queued since the previous
// one.
boost::asio::awaitable<Result<std::string>> fixed_token(std::string token) { co_return token; }

// The context's clock captures `this`, so the object must stay where it was built: a copy would go
// on reading the original's `now`.
struct Scheduler {
  EngineFixture& f;
  clock::TimePoint now = std::chrono::system_clock::now();
  bot::SchedulerContext ctx;

  explicit Scheduler(EngineFixture& fixture) : f(fixture) {
    ctx.now = [this] { return now; };
  }
  void timers() { bot::run_timers(f.app, ctx); }
  void draw() { bot::auto_draw(f.app, ctx); }
  void live() { fakes::run_task(bot::check_live_status(f.app, ctx)); }

  // Reads the stored time and the chat line count of the last firing straight from the database.
  // No row means the timer has not fired yet, which tells a timer that was held back from one that
  // fired without a bot.
  std::optional<std::pair<std::string, std::int64_t>> state_of(const std::string& timer_id) {
    auto db = f.state().db.lock();
    auto st = db->prepare("SELECT last_fired_at, lines_at_fire FROM timer_state WHERE timer_id = ?1");
    st->bind(1, timer_id);
    if (!*st->step()) return std::nullopt;
    return std::make_pair(st->text(0), st->int64(1));
  }
  void set_lines(std::uint64_t n) { f.state().status.lock()->chat_lines = n; }
};

// The defaults leave an enabled timer bound by its interval alone. With channel `chan` and
// variable v set to `x`, the message becomes `[||chan] x`, because a timer has no user or login to
// fill in.
models::ChatTimer timer(std::string name, std::int64_t interval, std::int64_t min_lines = 0, bool live_only = false) {
  models::ChatTimer t;
  t.name = std::move(name);
  t.message = "[${user}|${login}|${channel}] ${v}";
  t.interval_mins = interval;
  t.min_chat_lines = min_lines;
  t.enabled = true;
  t.live_only = live_only;
  return t;
}

}  // namespace

TEST(SchedulerTimers, DueByIntervalPostingOnlyWhileABotRuns) {
  EngineFixture f;
  Scheduler s(f);
  f.variable("v", "x");
  f.state().status.lock()->channel = "chan";
  const auto ten = f.timer(timer("ten", 10));
  const auto every = f.timer(timer("every", 0));
  auto off = timer("off", 0);
  off.enabled = false;
  off = f.timer(off);

  // No bot yet: the due timers get their rows, nothing is said.
  s.timers();
  EXPECT_TRUE(s.state_of(ten.id));
  EXPECT_TRUE(f.activity().empty());
  EXPECT_FALSE(s.state_of(off.id));

  f.connect_queue();
  // The pass without a bot counted as a firing, so `ten` measures its ten minutes from there: it
  // is not due at 5 and posts at 10, while `every` posts both times.
  s.now += minutes(5);
  s.timers();
  EXPECT_EQ(f.sent(), std::vector<std::string>{"[||chan] x"});  // only "every"
  s.now += minutes(5);
  s.timers();
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"[||chan] x", "[||chan] x"}));
  const auto entries = f.activity();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["kind"], "timer");
  EXPECT_EQ(entries[0]["title"], "every");
  EXPECT_EQ(entries[0]["detail"], "Posted timer message to chat");
  EXPECT_EQ(entries[0]["path"], "/timers");
  EXPECT_EQ(entries[0]["entityId"], every.id);
  EXPECT_FALSE(s.state_of(off.id));

  // A stored time that does not read as a time makes the timer due at once.
  {
    auto db = f.state().db.lock();
    ASSERT_TRUE(db->exec("UPDATE timer_state SET last_fired_at = 'garbage'"));
  }
  s.timers();
  // The clock has not moved since `ten` last posted, so its line can come only from the unreadable
  // time; `every` gives the other one.
  EXPECT_EQ(f.sent().size(), 2u);
}

// The largest interval, in minutes, no longer fits 64 bits once turned into seconds, so a due time
// cannot come from plain multiplication. A timer without a row is due whatever its interval, which
// is why all three post at first.
TEST(SchedulerTimers, IntervalsAtTheEdgesNeitherOverflowNorStall) {
  EngineFixture f;
  Scheduler s(f);
  f.connect_queue();
  f.timer(timer("a never again", std::numeric_limits<std::int64_t>::max()));
  f.timer(timer("b negative", -5));
  f.timer(timer("c lowest", std::numeric_limits<std::int64_t>::min()));
  s.timers();
  EXPECT_EQ(f.sent().size(), 3u);
  // A hundred years of 365 days is 876,000 hours: the two negative intervals are due again, as
  // zero would be, and the largest is still far off.
  s.now += std::chrono::hours(24 * 365 * 100);
  s.timers();
  EXPECT_EQ(f.sent().size(), 2u);
}

TEST(SchedulerTimers, ChatLineMinimumCountsSinceTheLastPostAndRestartsFromZero) {
  EngineFixture f;
  Scheduler s(f);
  f.connect_queue();
  const auto t = f.timer(timer("lines", 0, 3));

  struct Step {
    std::uint64_t lines;
    bool posts;
  } steps[] = {{0, false}, {2, false}, {3, true}, {5, false}, {6, true}};
  // The stored count moves when the timer posts: 0 and 2 fall short of 3, 3 posts and is stored, 5
  // is just 2 past it, and 6 is 3 past it and posts.
  for (const auto& step : steps) {
    s.set_lines(step.lines);
    s.timers();
    EXPECT_EQ(f.sent().size(), step.posts ? 1u : 0u) << step.lines;
  }
  EXPECT_EQ(s.state_of(t.id)->second, 6);

  // After a restart the count begins at 0 again while the row keeps the old count.
  s.set_lines(2);
  // A count of 2 below the stored 6 has to be read as a restart. Subtracting would give -4, or a
  // huge number in unsigned arithmetic; counted from zero, 2 is too few and 3 is enough.
  s.timers();
  EXPECT_TRUE(f.sent().empty());
  s.set_lines(3);
  s.timers();
  EXPECT_EQ(f.sent().size(), 1u);
}

TEST(SchedulerTimers, LiveOnlyTimersWaitForTheStream) {
  EngineFixture f;
  Scheduler s(f);
  f.connect_queue();
  const auto own = f.timer(timer("own", 0, 0, true));
  const auto any = f.timer(timer("any", 0));

  s.timers();
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_FALSE(s.state_of(own.id));

  f.set("timers_live_only", "1");
  s.timers();
  EXPECT_TRUE(f.sent().empty());

  f.state().status.lock()->live = true;
  s.timers();
  EXPECT_EQ(f.sent().size(), 2u);
  EXPECT_TRUE(s.state_of(own.id));
  EXPECT_TRUE(s.state_of(any.id));
}

TEST(SchedulerTimers, ALineTheQueueRefusesIsNotReportedAsPosted) {
  EngineFixture f;
  Scheduler s(f);
  const auto t = f.timer(timer("t", 0));
  f.connect_queue();
  f.chat_rx.reset();  // the chat task ended; its sender is still in place
  s.timers();
  EXPECT_TRUE(f.activity().empty());
  // The row is written even though the line was lost, so a refused line still counts as a firing.
  EXPECT_TRUE(s.state_of(t.id));
}

TEST(SchedulerAutoDraw, DrawsAnEndedRunOnceSomeoneEnteredAndAnnouncesThatRun) {
  EngineFixture f;
  Scheduler s(f);
  f.connect_queue();
  models::Giveaway g;
  g.title = "Key";
  g.prize = "a key";
  g.entry_command = "!enter";
  g.draw_command = "!draw";
  g.duration_mins = 1;
  g.winner_count = 1;
  g.announce_template = "${winner} wins ${prize} of ${entries}";
  g = f.giveaway(g);
  {
    auto db = f.state().db.lock();
    // start() is not given the scheduler's clock, but `now` was read a moment earlier, so the
    // run's one minute still lies ahead on the first draw and is over once `now` has moved by two.
    ASSERT_TRUE(giveaway::start(*db, g.id));
  }

  s.draw();  // not ended yet
  s.now += minutes(2);
  s.draw();  // ended, but nobody entered: stays open, no trace
  EXPECT_EQ(f.count("giveaway-updated"), 0u);
  EXPECT_TRUE(f.activity().empty());

  twitch::irc::IncomingChat ann;
  ann.user_id = "7";
  ann.login = "ann";
  ann.display_name = "Ann";
  ann.text = "!enter";
  {
    // The chat handler works on a connection its caller has locked, and the block releases it
    // before the draw. It is not given the moved clock either, so the entry still lands in the
    // open run.
    auto db = f.app.state()->db.lock();
    giveaway::handle_chat(f.app, *db, ann);
  }
  f.shell.clear_events();

  s.draw();
  EXPECT_EQ(f.sent(), std::vector<std::string>{"@ann wins a key of 1"});
  EXPECT_EQ(f.activity_details(), std::vector<std::string>{"Auto-drew winner(s): @ann"});
  EXPECT_EQ(f.count("giveaway-updated"), 1u);

  s.draw();  // closed: nothing more
  EXPECT_EQ(f.count("giveaway-updated"), 1u);
}

// `s` holds a reference to `f`, so `f` has to be declared before it. The context's callbacks
// capture the fixture and read `token` when called. Setup leaves the bot connected with a client
// id and a channel, the state in which the check asks Twitch.
class SchedulerLive : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.start();
    s.ctx.helix_url = fake.helix_url();
    s.ctx.http = net::make_https_client();
    s.ctx.request_timeout = std::chrono::seconds(5);
    token = fake.issue_tokens("twitchdev").access_token;
    s.ctx.load_token = [this](std::string) { return fixed_token(token); };
    s.ctx.token_rejected = [this] { ++rejected; };
    f.set("client_id", "cid");
    f.set("channel", "Chan Nel");
    f.state().status.lock()->connected = true;
  }
  bool live() { return f.state().status.lock()->live; }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& e : f.activity()) out.push_back(e["title"]);
    return out;
  }

  fakes::FakeTwitch fake;
  EngineFixture f;
  Scheduler s{f};
  std::string token;
  std::atomic<int> rejected{0};
};

TEST_F(SchedulerLive, EachChangeOfTheStreamFiresItsTriggerOnce) {
  s.live();
  EXPECT_FALSE(live());
  EXPECT_EQ(f.count("status-changed"), 0u);

  fake.set_stream_live("chan nel", true);
  s.live();
  // The repeated check sees the same state and must add nothing: five checks make five requests
  // but two changes, hence two events and two activity entries.
  s.live();
  EXPECT_TRUE(live());
  fake.set_stream_live("chan nel", false);
  s.live();
  s.live();
  EXPECT_FALSE(live());

  EXPECT_EQ(f.count("status-changed"), 2u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Event: stream_online", "Event: stream_offline"}));
  EXPECT_EQ(f.activity_details().front(), "Received for Chan Nel, but no enabled automation matches.");

  const auto requests = fake.requests("/helix/streams");
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].query, "user_login=Chan%20Nel");
  EXPECT_EQ(requests[0].header("Client-Id"), "cid");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
}

TEST_F(SchedulerLive, AnswersThatSayNothingAboutTheStreamLeaveLiveAlone) {
  fake.set_stream_live("chan nel", true);
  s.live();
  ASSERT_TRUE(live());
  f.shell.clear_events();

  using fakes::Reply;
  // Helix reports an offline stream as an empty `data` list. None of these bodies holds one, so
  // reading them as offline would end a stream that is still running. Only the 401 speaks about
  // the token, so `rejected` ends at 1.
  const Reply answers[] = {
      Reply::json(500, R"({"error":"Internal Server Error","status":500,"message":""})"),
      Reply::json(200, R"({"pagination":{}})"),
      Reply::json(200, R"({"data":{}})"),
      Reply::json(200, "not json"),
      Reply::json(200, std::string(100'000, '[')),
      Reply::json(401, R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})"),
  };
  for (const auto& answer : answers) {
    fake.push_reply("GET", "/helix/streams", answer);
    s.live();
    EXPECT_TRUE(live()) << answer.body.substr(0, 40);
  }
  EXPECT_EQ(f.count("status-changed"), 0u);
  EXPECT_EQ(rejected, 1);
}

TEST_F(SchedulerLive, AsksNothingWhileDisconnectedOrUnconfigured) {
  fake.set_stream_live("chan nel", true);
  f.state().status.lock()->connected = false;
  s.live();
  f.state().status.lock()->connected = true;
  f.set("client_id", "");
  s.live();
  EXPECT_TRUE(fake.requests("/helix/streams").empty());
  EXPECT_FALSE(live());
}

TEST(SchedulerLoop, PassesRunAtOnceAndThenOnEveryMark) {
  EngineFixture f;
  f.connect_queue();
  f.timer(timer("every", 0));
  // Context and fixture are declared before `io`, so a scheduler still suspended at the end is
  // destroyed with `io` while both exist.
  bot::SchedulerContext ctx;
  ctx.period = std::chrono::milliseconds(200);
  boost::asio::io_context io;
  auto body = [&]() -> boost::asio::awaitable<void> { co_await bot::run_scheduler(f.app, ctx); };
  boost::asio::co_spawn(io, body, boost::asio::detached);

  io.poll();  // the first pass needs no timer
  std::size_t lines = f.sent().size();
  EXPECT_EQ(lines, 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // With interval 0 a pass adds one line, so three lines stand for three passes: one at once and
  // two on the 200 ms period. Twenty seconds is only the limit for a slow machine.
  while (lines < 3 && std::chrono::steady_clock::now() < deadline) {
    io.run_for(std::chrono::milliseconds(10));
    lines += f.sent().size();
  }
  EXPECT_GE(lines, 3u);
}

TEST(SchedulerToken, ValidationIsTrustedForAWhileAndRefreshesShareOneRequest) {
  fakes::FakeTwitch fake;
  fake.start();
  auto keychain = std::make_shared<platform::MemorySecretStore>();
  twitch::AuthContext auth;
  auth.http = net::make_https_client();
  auth.secrets = keychain;
  const auto endpoints = fake.endpoints();
  auth.endpoints = endpoints;
  // Both loaders get copies of this context, and the copies share the gate through the pointer,
  // which lets their refreshes meet.
  auth.bot_refresh = std::make_shared<net::RefreshGate>();
  auto tokens = fake.issue_tokens("twitchdev");
  ASSERT_TRUE(keychain->write(twitch::auth::kAccessTokenAccount, tokens.access_token));
  ASSERT_TRUE(keychain->write(twitch::auth::kRefreshTokenAccount, tokens.refresh_token));
  auto get_auth = [auth]() -> Result<twitch::AuthContext> { return auth; };
  auto validations = [&] { return fake.requests("/oauth2/validate").size(); };

  auto loader = bot::cached_token_loader(get_auth, std::chrono::minutes(4));
  EXPECT_EQ(fakes::run_task(loader.load("cid")), Result<std::string>(tokens.access_token));
  EXPECT_EQ(fakes::run_task(loader.load("cid")), Result<std::string>(tokens.access_token));
  EXPECT_EQ(validations(), 1u);

  // Helix refused it: the next load asks Twitch again, which refreshes the expired token. A second loader
  // on the same context (the bot start's, say) wanting a token at the same moment shares that refresh:
  // the refresh token is single-use.
  fake.expire_access_token(tokens.access_token);
  // Without this call the loader would go on trusting the expired token for the rest of its four
  // minutes.
  loader.rejected();
  auto other = bot::cached_token_loader(get_auth, std::chrono::minutes(4));
  Result<std::string> a = fail(""), b = fail("");
  {
    boost::asio::io_context io;
    auto first = [&]() -> boost::asio::awaitable<void> { a = co_await loader.load("cid"); };
    auto second = [&]() -> boost::asio::awaitable<void> { b = co_await other.load("cid"); };
    boost::asio::co_spawn(io, first, boost::asio::detached);
    boost::asio::co_spawn(io, second, boost::asio::detached);
    io.run();
  }
  ASSERT_TRUE(a && b) << (a ? "" : a.error()) << (b ? "" : b.error());
  EXPECT_NE(*a, tokens.access_token);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(fake.requests("/oauth2/token").size(), 1u);
  EXPECT_EQ(keychain->peek(twitch::auth::kAccessTokenAccount), *a);

  // Signed out: the remembered token is not handed out any more.
  ASSERT_TRUE(keychain->remove(twitch::auth::kAccessTokenAccount));
  // The token refreshed above is still within its four minutes, so this load has to notice the
  // emptied store by itself.
  EXPECT_EQ(fakes::run_task(loader.load("cid")), Result<std::string>(fail(std::string(twitch::auth::kNotLoggedIn))));
}

// A step that throws leaves a trace: each failure is logged with its step, once until it changes, and the
// other steps of the pass still run.
TEST(SchedulerLoop, AThrowingStepIsLoggedOnceAndThePassGoesOn) {
  EngineFixture f;
  f.connect_queue();
  f.timer(timer("every", 0));
  Scheduler s(f);
  int calls = 0;
  // Replaces the clock set by the constructor. The first four readings throw, and setting the
  // counter to 100 later ends the failures however many readings the two passes used.
  s.ctx.now = [&]() -> clock::TimePoint {
    if (++calls <= 4) throw std::runtime_error("clock broke");
    return s.now;
  };
  const auto log = f.home.data_dir() / "startup.log";
  auto count = [&](const std::string& needle) {
    const auto text = wavelark::test_support::TempHome::read_file(log);
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // Two passes in which the timers step throws (the auto-draw has nothing to draw and asks no time).
  fakes::run_task(bot::scheduler_pass(f.app, s.ctx));
  fakes::run_task(bot::scheduler_pass(f.app, s.ctx));
  EXPECT_EQ(count("scheduler: timers failed: clock broke"), 1u);
  EXPECT_TRUE(f.sent().empty());
  calls = 100;  // the clock works again: the timer posts on the next pass
  fakes::run_task(bot::scheduler_pass(f.app, s.ctx));
  EXPECT_EQ(f.sent().size(), 1u);
}

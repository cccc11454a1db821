// The ad-break task against the fake Twitch: retry delays, the live status of one start of the bot, and
// the ad-schedule poller as the backup detector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads_rig.hpp"
#include "core/stop_signal.hpp"

namespace wavelark::twitch::eventsub {
namespace {

namespace asio = boost::asio;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;

std::string schedule(const std::string& last_ad_at_json, const std::string& duration_json = "60") {
  return R"({"data":[{"next_ad_at":"2023-08-01T23:08:18+00:00","last_ad_at":)" + last_ad_at_json + R"(,"duration":)" +
         duration_json + R"(,"preroll_free_time":90,"snooze_count":1}]})";
}

struct Supervisor : AdsRig, ::testing::Test {
  Supervisor() { sign_in_bot("twitchdev"); }

  // The bot as the bot start leaves it: its stop sender in AppState.
  core::StopReceiver start_bot() {
    auto [tx, rx] = core::make_stop_signal();
    app.state()->bot.lock()->stop_tx.emplace(std::move(tx));
    return rx;
  }
  void disconnect() {
    auto bot = app.state()->bot.lock();
    if (bot->stop_tx) bot->stop_tx->send(true);
    bot->stop_tx.reset();
  }
  std::size_t subscription_posts() { return twitch.requests("/helix/eventsub/subscriptions").size(); }
  std::size_t schedule_reads() { return twitch.requests("/helix/channels/ads").size(); }
  bool reads_reach(std::size_t n) {
    return twitch.wait_until([&] { return schedule_reads() >= n; });
  }
};

TEST(RetryDelay, LongerForPermissionProblems) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"ws closed", 5},
      {"EventSub keepalive timeout — reconnecting", 5},
      {"Missing channel:read:ads. Reconnect Twitch in Settings so the ads permission is granted.", 60},
      {"Ads authorization is for “x”, but the channel is “y”. Authorize while logged in as the streamer.", 60},
      {"Ad triggers need the streamer’s Twitch login.", 60},
      {"Streamer went away", 5},  // case matters
  };
  for (const auto& [error, delay] : cases) EXPECT_EQ(retry_delay_secs(error), delay) << error;
}

TEST(RetryBackoff, QuickFailuresDoubleThePauseAndALastingConnectionResetsIt) {
  // (error, the connection lasted, pause asked for)
  struct Step {
    const char* error;
    bool lasted;
    std::uint64_t pause;
  } steps[] = {
      {"ws closed", false, 5},           {"ws closed", false, 10},  {"ws closed", false, 20},
      {"Authorize the app", false, 300},  // a permission problem starts at 60, doubled three times, capped
      {"ws closed", false, 80},          {"ws closed", false, 160}, {"ws closed", false, 300},
      {"ws closed", false, 300},         {"ws closed", true, 5},    {"ws closed", false, 10},
      {"Authorize the app", true, 60},
  };
  RetryBackoff backoff;
  for (const auto& s : steps) EXPECT_EQ(backoff.next(s.error, s.lasted), s.pause) << s.error << " " << s.lasted;
  for (int i = 0; i < 200; ++i) EXPECT_LE(backoff.next("ws closed", false), RetryBackoff::kMaxSecs);
}

// The supervisor's pauses and its clock, driven by the test: each pause is recorded and ends at once, and
// a connection "lasts" when the test moves the clock on while it runs.
struct ScriptedPauses {
  std::mutex mu;
  std::vector<std::uint64_t> pauses;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(AdsRig::kSecond);

  void install(AdsContext& ctx) {
    ctx.clock = clock;
    ctx.retry_wait = [this](StopWatch& stop, std::uint64_t seconds) -> asio::awaitable<bool> {
      {
        std::lock_guard lock(mu);
        pauses.push_back(seconds);
      }
      co_return stop.stopped();
    };
  }
  std::vector<std::uint64_t> so_far() {
    std::lock_guard lock(mu);
    return pauses;
  }
};

TEST_F(Supervisor, PausesGrowWhileConnectionsFailAndEachFailureIsShown) {
  ScriptedPauses script;
  script.install(ctx);
  // Connection attempts fail: twice plainly, then about the permission, then one connection lasts.
  std::atomic<int> n{0};
  ctx.connect = [&](std::string) -> asio::awaitable<Result<std::shared_ptr<net::WsClient>>> {
    const int attempt = ++n;
    if (attempt == 4) script.clock->advance(10'000);  // this one stood for hours
    co_return fail(attempt == 3 ? "Authorize the app" : "connection reset");
  };
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(twitch.wait_until([&] { return script.so_far().size() >= 5; }));
  disconnect();
  ASSERT_TRUE(done.ready());

  const auto pauses = script.so_far();
  EXPECT_THAT(std::vector<std::uint64_t>(pauses.begin(), pauses.begin() + 5), ElementsAre(5, 10, 240, 5, 10));

  auto statuses = ads_statuses();
  ASSERT_GE(statuses.size(), 5u);
  EXPECT_THAT(statuses[0], Pair(false, "null"));
  EXPECT_THAT(statuses[1], Pair(false, "connect failed: connection reset"));
  EXPECT_THAT(statuses[2], Pair(false, "null"));
  EXPECT_THAT(statuses, Contains(Pair(false, "connect failed: Authorize the app")));
  EXPECT_THAT(statuses.back(), Pair(false, "null"));  // the end of the task clears the error
}

TEST_F(Supervisor, AServerThatClosesAfterItsWelcomeIsAskedLessOftenAndToldOnce) {
  ScriptedPauses script;
  script.install(ctx);
  twitch.set_eventsub_keepalives(false);  // nothing but the welcome: the connections never work
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  constexpr std::size_t kRounds = 5;
  for (std::size_t i = 1; i <= kRounds; ++i) {
    // Subscribed anew, and listening (the previous round's end reported "not listening" before it).
    ASSERT_TRUE(twitch.wait_until([&] { return subscription_posts() >= i; })) << i;
    ASSERT_TRUE(twitch.wait_until([&] { return app.state()->status.lock()->ads_listening; })) << i;
    twitch.eventsub_close();
    ASSERT_TRUE(twitch.wait_until([&] { return script.so_far().size() >= i; })) << i;
  }
  disconnect();
  ASSERT_TRUE(done.ready());
  EXPECT_THAT(script.so_far(), ElementsAre(5, 10, 20, 40, 80));
  EXPECT_THAT(activity(),
              ElementsAre(Pair("Listening for midroll ad breaks (EventSub + schedule backup).", "/automations")));
}

TEST_F(Supervisor, ASubscribedConnectionThatDeliveredStartsThePausesOver) {
  ScriptedPauses script;
  script.install(ctx);
  twitch.set_eventsub_keepalives(false);
  const std::string keepalive = fakes::load_testdata("eventsub-session-keepalive.json");
  // (the connection delivered a keepalive message after its welcome, the pause after it)
  const std::pair<bool, std::uint64_t> rounds[] = {{false, 5}, {false, 10}, {true, 5}, {false, 10}, {true, 5}};
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  std::size_t i = 0;
  for (auto [delivered, pause] : rounds) {
    ++i;
    ASSERT_TRUE(twitch.wait_until([&] { return subscription_posts() >= i; })) << i;
    ASSERT_TRUE(twitch.wait_until([&] { return app.state()->status.lock()->ads_listening; })) << i;
    if (delivered) twitch.eventsub_send(keepalive);
    twitch.eventsub_close(4000);
    ASSERT_TRUE(twitch.wait_until([&] { return script.so_far().size() >= i; })) << i;
    EXPECT_EQ(script.so_far().back(), pause) << i;
  }
  disconnect();
  ASSERT_TRUE(done.ready());
  EXPECT_THAT(ads_statuses(), Contains(Pair(false, "ws closed by server: internal server error (4000)")));
}

TEST_F(Supervisor, ADeadConnectionThatStillPingsIsReplacedAfterTheDeadlineAndThePause) {
  // Twitch's usual 10-second keepalive: dead 20 seconds after the last EventSub message, a new connection
  // after the 5-second pause.
  ScriptedPauses script;
  script.install(ctx);
  twitch.set_eventsub_keepalive_seconds(10);
  twitch.set_eventsub_pings_only(true);
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(twitch.wait_until([&] { return app.state()->status.lock()->ads_listening; }));
  ASSERT_TRUE(twitch.wait_until([&] { return twitch.eventsub_pongs() >= 3; }));
  script.clock->advance(19);
  EXPECT_EQ(twitch.eventsub_connections(), 1);
  EXPECT_TRUE(script.so_far().empty());
  script.clock->advance(1);
  ASSERT_TRUE(twitch.wait_until([&] { return twitch.eventsub_connections() == 2; }));
  EXPECT_THAT(script.so_far(), ElementsAre(5));
  EXPECT_THAT(ads_statuses(), Contains(Pair(false, "EventSub keepalive timeout — reconnecting")));
  disconnect();
  ASSERT_TRUE(done.ready());
}

TEST_F(Supervisor, APermissionErrorIsShownAndAStopEndsTheLongWait) {
  // The bot is not the streamer and nobody authorised the streamer's ads.
  twitch.add_account({"555", "otherbot", "OtherBot", {"chat:read", "chat:edit", "channel:read:ads"}});
  ASSERT_TRUE(auth::clear_tokens(*keychain));
  sign_in_bot("otherbot");
  const std::string error =
      "Ad triggers need the streamer’s Twitch login. Chat is connected as “otherbot”. In Settings, use “Authorize "
      "streamer for ads” while logged into Twitch as TwitchDev.";
  // Real seconds: the 60-second wait outlasts anything a busy machine may delay, so only the stop can
  // have ended it.
  ctx.pace.second = std::chrono::seconds(1);
  auto done = start_loop(
      start_bot(), [this] { disconnect(); }, "TwitchDev");
  ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() >= 2; }));
  EXPECT_THAT(ads_statuses(), ElementsAre(Pair(false, "null"), Pair(false, error)));
  EXPECT_THAT(activity(), ElementsAre(Pair(error, "/settings")));
  EXPECT_EQ(twitch.eventsub_connections(), 0);

  EXPECT_EQ(done.done.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(ads_statuses().size(), 2u);
  disconnect();
  ASSERT_TRUE(done.ready(30s));  // half the wait
  EXPECT_THAT(ads_statuses().back(), Pair(false, "null"));
}

TEST_F(Supervisor, ListensThenReportsTheEndOfItsOwnStartOnly) {
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() >= 2; }));
  EXPECT_THAT(ads_statuses(), ElementsAre(Pair(false, "null"), Pair(true, "null")));

  // A newer start replaces the stop sender: the old task ends without touching the status, which now
  // belongs to the newer start.
  auto newer = core::make_stop_signal();
  app.state()->bot.lock()->stop_tx.emplace(std::move(newer.first));
  ASSERT_TRUE(done.ready());
  EXPECT_EQ(ads_statuses().size(), 2u);
  EXPECT_TRUE(app.state()->status.lock()->ads_listening);

  // A disconnect, on the other hand, is reported by the task it ends.
  auto again = start_loop(app.state()->bot.lock()->stop_tx->subscribe(), [this] { disconnect(); });
  ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() >= 4; }));
  disconnect();
  ASSERT_TRUE(again.ready());
  EXPECT_THAT(ads_statuses().back(), Pair(false, "null"));
  EXPECT_TRUE(twitch.wait_until([&] { return twitch.eventsub_open_connections() == 0; }));
}

TEST_F(Supervisor, TheSameBreakSeenByEventSubAndPollerFiresOnce) {
  twitch.set_ads_schedule(schedule(R"("2026-12-17T10:00:00+00:00")"));
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() >= 2 && schedule_reads() >= 1; }));

  twitch.eventsub_send_ad_break(kBroadcaster, 30);
  ASSERT_TRUE(wait_fired(1));
  // The connection is lost before the schedule shows the break; the next one never gets welcomed, so
  // the poller, not EventSub, is listening when the schedule changes.
  twitch.set_eventsub_welcome(false);
  twitch.eventsub_drop();
  ASSERT_TRUE(twitch.wait_until([&] {
    for (const auto& s : ads_statuses())
      if (s.second == "ws closed") return true;
    return false;
  }));
  twitch.set_ads_schedule(schedule(R"("2026-12-17T10:05:00+00:00")", "30"));
  ASSERT_TRUE(reads_reach(schedule_reads() + 2));
  ASSERT_TRUE(wait_fired(2));
  EXPECT_THAT(triggers(), ElementsAre("ad_start Cool_User", "ad_end Cool_User"));

  // The next break, minutes later, comes from the schedule alone.
  unix_time += 300;
  twitch.set_ads_schedule(schedule(R"("2026-12-17T10:10:00+00:00")", "1"));
  ASSERT_TRUE(wait_fired(4));
  EXPECT_THAT(triggers(),
              ElementsAre("ad_start Cool_User", "ad_end Cool_User", "ad_start twitchdev", "ad_end twitchdev"));
  EXPECT_THAT(activity(),
              Contains(Pair("Started (1s via ad schedule) — running ad_start automations", "/automations")));
  disconnect();
  ASSERT_TRUE(done.ready());
}

// A break is fired exactly once, whatever happens to the socket around it. The pauses between connections
// end at once here.
struct AdBreakOnce : Supervisor {
  AdBreakOnce() {
    script.install(ctx);
    ctx.clock.reset();  // real (fast) time: the poller reads every 300 ms
    twitch.set_ads_schedule(schedule(R"("2026-12-17T10:00:00+00:00")"));
  }
  // Listening, and the first read of the schedule answered.
  bool running() {
    return twitch.wait_until([&] { return app.state()->status.lock()->ads_listening; }) && reads_reach(2);
  }
  ScriptedPauses script;
};

TEST_F(AdBreakOnce, WhenTheSocketIsDead) {
  twitch.set_eventsub_keepalive_seconds(10);
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(running());
  // The socket stays open but delivers nothing more, and a break shows in the schedule only.
  twitch.set_eventsub_pings_only(true);
  twitch.set_ads_schedule(schedule(R"("2026-12-17T10:05:00+00:00")", "1"));
  ASSERT_TRUE(wait_fired(2));
  ASSERT_TRUE(twitch.wait_until([&] { return twitch.eventsub_connections() >= 2; }));  // the dead one was left
  ASSERT_TRUE(reads_reach(schedule_reads() + 2));
  EXPECT_THAT(triggers(), ElementsAre("ad_start twitchdev", "ad_end twitchdev"));
  disconnect();
  ASSERT_TRUE(done.ready());
}

TEST_F(AdBreakOnce, WhenTheSocketClosesAsTheBreakStarts) {
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(running());
  twitch.set_ads_schedule(schedule(R"("2026-12-17T10:05:00+00:00")", "1"));
  twitch.eventsub_close(4000);
  ASSERT_TRUE(wait_fired(2));
  ASSERT_TRUE(twitch.wait_until([&] { return twitch.eventsub_connections() >= 2; }));
  ASSERT_TRUE(reads_reach(schedule_reads() + 2));
  EXPECT_THAT(triggers(), ElementsAre("ad_start twitchdev", "ad_end twitchdev"));
  disconnect();
  ASSERT_TRUE(done.ready());
}

TEST_F(AdBreakOnce, WhenTwitchRedeliversAfterAReconnect) {
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(running());
  twitch.eventsub_send_ad_break(kBroadcaster, 1);
  // The schedule shows the break only once the notification fired it, so the socket, not the poller,
  // fires it however slowly the machine runs.
  ASSERT_TRUE(wait_fired(2));
  twitch.set_ads_schedule(schedule(R"("2026-12-17T10:05:00+00:00")", "1"));
  ASSERT_TRUE(reads_reach(schedule_reads() + 2));  // the poller saw the break too
  unix_time += 95;                                 // past the 90-second guard
  twitch.eventsub_close(4006);
  ASSERT_TRUE(twitch.wait_until(
      [&] { return twitch.eventsub_connections() == 2 && app.state()->status.lock()->ads_listening; }));
  twitch.eventsub_redeliver();
  // A welcome after it reports listening once more: by then the redelivery has been handled.
  const auto statuses = ads_statuses().size();
  twitch.eventsub_send(fakes::load_testdata("eventsub-session-welcome.json"));
  ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() > statuses; }));
  EXPECT_THAT(triggers(), ElementsAre("ad_start Cool_User", "ad_end Cool_User"));
  disconnect();
  ASSERT_TRUE(done.ready());
}

// Holds whatever reaches it until the test lets go: the moment to stop the bot while something is in flight.
struct Hold {
  std::promise<void> arrived_promise, release_promise;
  std::shared_future<void> released = release_promise.get_future().share();
  std::future<void> arrived = arrived_promise.get_future();
  std::atomic<bool> first{true};

  void reach() {
    if (!first.exchange(false)) return;
    arrived_promise.set_value();
    released.wait();
  }
  bool wait_arrival() { return arrived.wait_for(5s) == std::future_status::ready; }
  void release() { release_promise.set_value(); }
};

struct SupervisorStopping : Supervisor {
  SupervisorStopping() {
    // EventSub never listens here: the poller is the one that reports breaks.
    ctx.connect = [](std::string) -> asio::awaitable<Result<std::shared_ptr<net::WsClient>>> {
      co_return fail("connection reset");
    };
    twitch.set_ads_schedule(schedule(R"("2026-12-17T10:00:00+00:00")", "1"));
  }
  // The first schedule read has been answered (the fake records a read before it answers it).
  bool first_read_done() { return reads_reach(2); }
};

TEST_F(SupervisorStopping, AScheduleReadInFlightAtTheStopFiresNothing) {
  auto hold = std::make_shared<Hold>();
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(first_read_done());
  // The next read shows a new break, but answers only after the streamer disconnected.
  const std::string changed = schedule(R"("2026-12-17T10:05:00+00:00")", "1");
  twitch.on("GET", "/helix/channels/ads", [hold, changed](const fakes::RecordedRequest&) {
    hold->reach();
    return fakes::Reply::json(200, changed);
  });
  ASSERT_TRUE(hold->wait_arrival());
  disconnect();
  hold->release();
  ASSERT_TRUE(done.ready());
  EXPECT_THAT(triggers(), ElementsAre());
  for (const auto& [detail, path] : activity()) EXPECT_THAT(detail, ::testing::Not(::testing::HasSubstr("Ad break")));
}

TEST_F(SupervisorStopping, AStopWhileTheAdStartAutomationsRunLeavesOutTheAdEnd) {
  auto hold = std::make_shared<Hold>();
  auto record = ctx.fire;
  ctx.fire = [hold, record](core::App& app, std::string trigger, std::string who) -> asio::awaitable<void> {
    const bool start = trigger == "ad_start";
    co_await record(app, std::move(trigger), std::move(who));
    if (start) hold->reach();
  };
  auto done = start_loop(start_bot(), [this] { disconnect(); });
  ASSERT_TRUE(first_read_done());
  twitch.set_ads_schedule(schedule(R"("2026-12-17T10:05:00+00:00")", "1"));
  ASSERT_TRUE(hold->wait_arrival());
  disconnect();
  hold->release();
  ASSERT_TRUE(done.ready());
  EXPECT_THAT(triggers(), ElementsAre("ad_start twitchdev"));
}

TEST_F(Supervisor, PollerReportsBreaksThatEventSubDidNotReport) {
  app.state()->status.lock()->channel = "StatusChannel";
  twitch.set_ads_schedule(fakes::load_testdata("helix-channels-ads.not-live.json"));
  auto poller = start_poller();
  // Each step: the schedule's last_ad_at, whether EventSub listens, whether its notification of the
  // break came, and what has fired by then.
  const std::string s = "ad_start StatusChannel", e = "ad_end StatusChannel";
  struct Step {
    std::string last_ad_at;
    bool listening;
    bool notified;
    std::vector<std::string> fired;
  } steps[] = {
      {R"("2026-12-17T10:00:00+00:00")", false, false, {s, e}},       // first real value
      {R"("2026-12-17T10:00:00+00:00")", false, false, {s, e}},       // unchanged
      {R"("2026-12-17T10:10:00+00:00")", true, true, {s, e}},         // EventSub has it
      {R"("2026-12-17T10:10:00+00:00")", false, false, {s, e}},       // seen already
      {R"("2026-12-17T10:20:00+00:00")", true, false, {s, e, s, e}},  // listening, yet no notification came
      {"1765965600", false, false, {s, e, s, e, s, e}},
  };
  // The fake records a request before it picks the answer: only the second read proves the first one
  // has been answered (and acted on) with the capture.
  ASSERT_TRUE(reads_reach(2));
  for (const auto& step : steps) {
    unix_time += 1000;
    state->eventsub_listening = step.listening;
    if (step.notified) state->last_ad_start = unix_time.load();
    twitch.set_ads_schedule(schedule(step.last_ad_at, "1"));
    // Two more reads: the one after the change has been acted on.
    ASSERT_TRUE(reads_reach(schedule_reads() + 2));
    ASSERT_TRUE(twitch.wait_until([&] { return fired_so_far().size() >= step.fired.size(); }));
    EXPECT_EQ(triggers(), step.fired) << step.last_ad_at;
  }
  EXPECT_THAT(activity(),
              Contains(Pair("Started (1s via ad schedule) — running ad_start automations", "/automations")));
  poller.stop();
  ASSERT_TRUE(poller.ready());
}

TEST_F(Supervisor, ABreakInTheFirstScheduleIsNeverReported) {
  auto poller = start_poller();
  ASSERT_TRUE(reads_reach(3));
  EXPECT_TRUE(fired_so_far().empty());
  poller.stop();
  ASSERT_TRUE(poller.ready());
}

TEST_F(Supervisor, ScheduleReads) {
  const std::string docs = fakes::load_testdata("helix-channels-ads.json");  // trailing commas: not JSON
  struct Case {
    std::string body;
    std::string expected;  // "started duration", "none" or "error"
  } cases[] = {
      {fakes::load_testdata("helix-channels-ads.typed.json"), "2023-08-01T23:08:18+00:00 60"},
      {fakes::load_testdata("helix-channels-ads.not-live.json"), "none"},
      {docs, "error"},
      {R"({"data":[]})", "error"},
      {R"({"data":{}})", "error"},
      {R"({"data":[{"duration":60}]})", "error"},
      {schedule("1690931298", "0"), "1690931298 1"},
      {schedule(R"("x")", R"("45")"), "x 45"},
      {schedule(R"("x")", "null"), "x 60"},
      {schedule(R"("")"), "none"},
      {schedule(R"("0")"), "none"},
      {schedule("true"), "none"},
      {schedule("null"), "none"},
  };
  const auto token = *keychain->peek(auth::kAccessTokenAccount);
  for (const auto& c : cases) {
    twitch.set_ads_schedule(c.body);
    auto got = fake::run(fetch_last_ad_at(ctx, "cid", token, kBroadcaster));
    std::string shown = !got    ? "error"
                        : !*got ? "none"
                                : (*got)->started + " " + std::to_string((*got)->duration_seconds);
    EXPECT_EQ(shown, c.expected) << c.body;
  }
  auto request = twitch.requests("/helix/channels/ads").back();
  EXPECT_EQ(request.query, "broadcaster_id=141981764");
  EXPECT_EQ(request.header("Client-Id"), "cid");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + token);

  twitch.push_reply("GET", "/helix/channels/ads", fakes::Reply::json(500, schedule(R"("x")")));
  EXPECT_FALSE(fake::run(fetch_last_ad_at(ctx, "cid", token, kBroadcaster)));
}

}  // namespace
}  // namespace wavelark::twitch::eventsub

// Ad breaks as automation triggers: reading the notification, counting a break once, "ad_end" after the
// duration unless something newer came, and the live status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "run_task.hpp"
#include "support.hpp"
#include "twitch/eventsub/frames.hpp"
#include "twitch/eventsub/triggers.hpp"

namespace wavelark::twitch::eventsub {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using json = nlohmann::json;

// Fixture shared by the trigger tests. The context gets a shortened second, a settable clock and a
// recorder in place of real automations, so a test reports breaks, lets the context run dry, then
// reads what was fired and what was logged.
struct Triggers : fake::TestApp, ::testing::Test {
  Triggers() {
    // One second of break lasts 5 ms of real time here, so a 180 s break ends after 900 ms. Only
    // the waiting is scaled; the clock behind unix_now moves when a test sets it.
    ctx.pace.second = 5ms;
    ctx.unix_now = [this] { return unix_time.load(); };
    ctx.fire = [this](core::App&, std::string trigger, std::string who) -> asio::awaitable<void> {
      // Triggers can arrive from several threads in the simultaneous test, so the list is guarded.
      // The lock is released without a co_await in between, hence on the thread that took it.
      std::lock_guard lock(mu);
      fired.push_back({trigger + " " + who, SteadyClock::now()});
      co_return;
    };
  }
  // Copies the names under the lock and leaves the times out, so expectations can compare order
  // alone.
  std::vector<std::string> triggers() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& f : fired) out.push_back(f.first);
    return out;
  }
  // Reads the log texts back from the emitted "activity-log" events, in the order the shell
  // returns them.
  std::vector<std::string> activity_details() {
    std::vector<std::string> out;
    for (const auto& p : shell.payloads("activity-log")) out.push_back(json::parse(p)["detail"]);
    return out;
  }
  // Reports a break at Unix time `at`, `after` real time from now (all on one io_context; run() returns
  // once every ad-end timer has finished).
  asio::awaitable<void> report_at(std::uint64_t at, std::chrono::milliseconds after, std::uint64_t duration) {
    asio::steady_timer t(co_await asio::this_coro::executor, after);
    co_await t.async_wait(asio::use_awaitable);
    // The clock is set after the wait and right before the report. Set earlier, it would change
    // the time seen by whatever runs during the wait.
    unix_time = at;
    // This returns before the break is over: the end waits on its own. The sequences below depend
    // on that to send a second report while the first end is still pending.
    co_await fire_ad_start(app, ctx, state, "Streamer", duration, "eventsub");
  }

  AdsContext ctx;
  // Holds what is remembered between reports. A test that wants an unrelated break replaces it
  // with a fresh one.
  std::shared_ptr<AdState> state = std::make_shared<AdState>();
  std::atomic<std::uint64_t> unix_time{1'000'000};
  std::mutex mu;
  std::vector<std::pair<std::string, SteadyClock::time_point>> fired;
};

// Numbers are forced into range while texts are read strictly. The number -5 becomes 0 and 1e30
// becomes the maximum, but the text "-7" and a text one above the maximum give no value. Blanks
// around a text and one leading plus are accepted; a fraction is cut off in a number and refused
// in a text.
TEST(JsonU64, ReadsTwitchNumbersAndTexts) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The optional keeps a real 0 apart from "no value", which lets a caller choose a default for
  // the second only.
  const std::pair<json, std::optional<std::uint64_t>> cases[] = {
      {json(60), 60},
      {json(0), 0},
      {json(-5), 0},
      {json(45.9), 45},
      {json(-0.5), 0},
      {json(1e30), max},
      {json(max), max},
      {json("45"), 45},
      {json(" 45 \t"), 45},
      {json("+7"), 7},
      {json("-7"), std::nullopt},
      {json("+"), std::nullopt},
      {json(""), std::nullopt},
      {json("4 5"), std::nullopt},
      {json("1.5"), std::nullopt},
      {json("18446744073709551616"), std::nullopt},
      {json("18446744073709551615"), max},
      {json(nullptr), std::nullopt},
      {json(true), std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(json_u64(value), expected) << value.dump();
}

TEST_F(Triggers, ReadsDurationAndWhoFromTheNotification) {
  // The captured notification, then variations of its event.
  const json capture = json::parse(fake::testdata("eventsub-notification-channel-ad-break-begin.json"));
  // Each variation changes its own copy, so no case inherits the change of an earlier one.
  auto with = [&](std::function<void(json&)> change) {
    json p = capture;
    change(p["event"]);
    return p;
  };
  app.state()->status.lock()->channel = "statuschannel";
  // A missing or unreadable duration becomes 60 s, while a readable one is raised to at least 1 s.
  // So the text "-45" gives 60, but the number -45 reads as 0 and gives 1. The name is taken from
  // the user name, then the login, then the status channel. The last row has no "event" wrapper
  // and is read as the event itself.
  struct Case {
    json payload;
    std::string started;  // the activity detail
    std::string who;
  } cases[] = {
      {capture, "Started (60s via eventsub) — running ad_start automations", "Cool_User"},
      {with([](json& e) { e["duration_seconds"] = 0; }), "Started (1s via eventsub) — running ad_start automations",
       "Cool_User"},
      {with([](json& e) { e.erase("duration_seconds"); }), "Started (60s via eventsub) — running ad_start automations",
       "Cool_User"},
      {with([](json& e) { e["duration_seconds"] = " 45 "; }),
       "Started (45s via eventsub) — running ad_start automations", "Cool_User"},
      {with([](json& e) { e["duration_seconds"] = "-45"; }),
       "Started (60s via eventsub) — running ad_start automations", "Cool_User"},
      {with([](json& e) { e["duration_seconds"] = -45; }), "Started (1s via eventsub) — running ad_start automations",
       "Cool_User"},
      {with([](json& e) { e["broadcaster_user_name"] = ""; }),
       "Started (60s via eventsub) — running ad_start automations", "cool_user"},
      {with([](json& e) {
         e.erase("broadcaster_user_name");
         // A login that is not text counts as absent, which leaves the channel from the status.
         e["broadcaster_user_login"] = 5;
       }),
       "Started (60s via eventsub) — running ad_start automations", "statuschannel"},
      {json{{"duration_seconds", 2}}, "Started (2s via eventsub) — running ad_start automations", "statuschannel"},
  };
  // A 60 s break now takes 60 ms, which keeps the whole table quick.
  ctx.pace.second = 1ms;
  for (const auto& c : cases) {
    shell.clear_events();
    {
      std::lock_guard lock(mu);
      fired.clear();
    }
    // The clock stands still across the cases, so with the old state each later case would be
    // dropped as a repeat of the first break.
    state = std::make_shared<AdState>();
    fake::run(handle_ad_break_begin(app, ctx, state, c.payload, "eventsub"));
    EXPECT_THAT(activity_details(), ElementsAre(c.started, "Ended — running ad_end automations")) << c.payload.dump();
    EXPECT_THAT(triggers(), ElementsAre("ad_start " + c.who, "ad_end " + c.who)) << c.payload.dump();
  }

  // With no name in the event and none in the status, the literal word "channel" is used.
  app.state()->status.lock()->channel.reset();
  state = std::make_shared<AdState>();
  fired.clear();
  fake::run(handle_ad_break_begin(app, ctx, state, json{{"event", {{"duration_seconds", 1}}}}, "eventsub"));
  EXPECT_THAT(triggers(), ElementsAre("ad_start channel", "ad_end channel"));
}

// None of these holds an event object: one has only the subscription, one is a bare text, and one
// has a number as its event. Each leaves a log line and fires nothing.
TEST_F(Triggers, NotificationWithoutEventIsIgnored) {
  for (json payload :
       {json{{"subscription", {{"type", "channel.ad_break.begin"}}}}, json("text"), json{{"event", 1}}}) {
    shell.clear_events();
    fake::run(handle_ad_break_begin(app, ctx, state, payload, "eventsub"));
    EXPECT_THAT(activity_details(), ElementsAre("Received an ad event with no payload — ignored.")) << payload.dump();
  }
  EXPECT_TRUE(triggers().empty());
}

// The ninety seconds run from the last counted break, not from the last report. B comes 100 s
// after A but only 40 s after the dropped report, and still counts.
TEST_F(Triggers, ABreakCountsOnceWithinNinetySeconds) {
  // A at 0 s (180 s long); a report at 60 s is dropped; B at 100 s (180 s long) cancels A's end.
  auto sequence = [this]() -> asio::awaitable<void> {
    co_await report_at(1'000'000, 0ms, 180);
    co_await report_at(1'000'060, 0ms, 180);
    co_await report_at(1'000'100, 100ms, 180);
  };
  const auto began = SteadyClock::now();
  fake::run(sequence());
  EXPECT_THAT(triggers(), ElementsAre("ad_start Streamer", "ad_start Streamer", "ad_end Streamer"));
  // A's end would have come about 900 ms after the start. At least 1000 ms shows that the single
  // end belongs to B.
  EXPECT_GE(fired.back().second - began, 100ms + 180 * 5ms);
  // The three are A's start, B's start and B's end; A's cancelled end writes nothing either.
  EXPECT_EQ(activity_details().size(), 3u);  // the dropped report leaves no trace
}

// The first break ends after about 200 ms, the dropped one would end after 2000 ms. A repeat that
// touched the generation or the timer would delay or lose the end.
TEST_F(Triggers, ADroppedRepeatLeavesTheFirstEndOnTime) {
  auto sequence = [this]() -> asio::awaitable<void> {
    co_await report_at(1'000'000, 0ms, 40);
    co_await report_at(1'000'060, 0ms, 400);
  };
  const auto began = SteadyClock::now();
  fake::run(sequence());
  EXPECT_THAT(triggers(), ElementsAre("ad_start Streamer", "ad_end Streamer"));
  EXPECT_LT(fired.back().second - began, 400 * 5ms);
}

TEST_F(Triggers, TheEndOfTheTaskCancelsPendingEnds) {
  auto sequence = [this]() -> asio::awaitable<void> {
    co_await report_at(1'000'000, 0ms, 40);
    // A pending end fires only while the generation is still the one it started with, so raising
    // the number is enough to silence it.
    state->ad_generation.fetch_add(1);  // what the ad-break task does at its end
  };
  fake::run(sequence());
  EXPECT_THAT(triggers(), ElementsAre("ad_start Streamer"));
}

// Looking for a recent break and recording the new one must be a single step. Otherwise two
// reports could both find nothing and both fire.
TEST_F(Triggers, SimultaneousReportsOfOneBreakFireOnce) {
  // The EventSub connection and the poller see the same break at the same moment, on different threads.
  auto many = [this]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Futures from use_future do not block when destroyed, so this coroutine can return at once
    // and leave the sixteen reports to the context.
    std::vector<std::future<void>> all;
    for (int i = 0; i < 16; ++i)
      all.push_back(asio::co_spawn(
          ex, fire_ad_start(app, ctx, state, "Streamer", 1, i % 2 ? "eventsub" : "ad schedule"), asio::use_future));
    co_return;
  };
  fakes::run_task(many(), 4);
  EXPECT_THAT(triggers(), ElementsAre("ad_start Streamer", "ad_end Streamer"));
}

// The type may stand in the metadata or, when absent there, in the payload's subscription. It must
// be a string and match exactly: a trailing blank or an array around the name is enough to fail.
TEST_F(Triggers, NotificationTestByMetadataOrPayload) {
  struct Case {
    std::string frame;
    bool ad_break;
  } cases[] = {
      {R"({"metadata":{"message_type":"notification","subscription_type":"channel.ad_break.begin"},"payload":{}})",
       true},
      {R"({"metadata":{"message_type":"notification"},"payload":{"subscription":{"type":"channel.ad_break.begin"}}})",
       true},
      {R"({"metadata":{"message_type":"notification","subscription_type":null},"payload":{"subscription":{"type":"channel.follow"}}})",
       false},
      {R"({"metadata":{"message_type":"notification","subscription_type":"channel.ad_break.begin "},"payload":{}})",
       false},
      {R"({"metadata":{"message_type":"notification"},"payload":{"subscription":{"type":["channel.ad_break.begin"]}}})",
       false},
      {R"({"metadata":{"message_type":"notification"},"payload":[]})", false},
  };
  for (const auto& c : cases) {
    auto env = read_envelope(c.frame);
    // Stops before the dereference below if the frame could not be read.
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(is_ad_break_notification(*env), c.ad_break) << c.frame;
  }
}

// Reports are not merged: the second call changes nothing and still sends an event with the same
// payload.
TEST_F(Triggers, EveryStatusReportIsEmitted) {
  set_ads_runtime(app, true, std::nullopt);
  set_ads_runtime(app, true, std::nullopt);
  set_ads_runtime(app, false, "boom");
  auto statuses = shell.payloads("status-changed");
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], statuses[1]);
  auto last = json::parse(statuses[2]);
  EXPECT_EQ(last["adsListening"], false);
  EXPECT_EQ(last["adsError"], "boom");
}

}  // namespace
}  // namespace wavelark::twitch::eventsub

// The live status, the activity feed, the stop signal and the outgoing chat queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/activity.hpp"
#include "core/data_dir.hpp"
#include "core/status.hpp"
#include "support/core_fixture.hpp"
#include "support/temp_home.hpp"

using namespace wavelark;
using wavelark::test_support::RecordingShell;
using wavelark::test_support::TempHome;

namespace {

using Fixture = wavelark::test_support::CoreFixture;

}  // namespace

// Whole strings are compared, so a key that moves, disappears or changes its spelling fails even
// when its value is right. In the default state the flags are false, the count is 0 and the four
// optional texts are null.
TEST(RuntimeStatus, WritesElevenKeysInOrderWithNullForAbsentTexts) {
  core::RuntimeStatus s;
  EXPECT_EQ(core::to_json(s),
            R"({"connected":false,"connecting":false,"botLogin":null,"channel":null,"live":false,"lastError":null,)"
            R"("chatLines":0,"setupComplete":false,"adsListening":false,"adsError":null,"reconnecting":false})");
  s.connected = true;
  s.bot_login = "bot";
  // Set but empty: this must be written as "", because null is kept for a text that is absent.
  s.channel = "";
  s.last_error = "line \"1\"\n";
  // 2^64 - 1, the largest unsigned 64-bit value. Passing it through a signed or floating-point
  // type would print -1 or a rounded number.
  s.chat_lines = 18446744073709551615ull;
  s.ads_error = "Ünïcode ✓";
  s.reconnecting = true;
  EXPECT_EQ(core::to_json(s), R"({"connected":true,"connecting":false,"botLogin":"bot","channel":"","live":false,)"
                              R"("lastError":"line \"1\"\n","chatLines":18446744073709551615,"setupComplete":false,)"
                              R"("adsListening":false,"adsError":"Ünïcode ✓","reconnecting":true})");
}

TEST(GetStatus, FillsSetupChannelAndLoginFromTheSettings) {
  Fixture f;
  // With no settings stored, the result equals a default status: absent settings give null texts,
  // not empty ones.
  auto fresh = core::get_status(f.app, *f.app.state());
  EXPECT_EQ(core::to_json(fresh), core::to_json(core::RuntimeStatus{}));

  f.set("setup_complete", "1");
  f.set("channel", "abc");
  f.set("bot_login", "");
  // The line count has no setting here, so it shows that get_status starts from the live status
  // and lays the settings over a copy.
  f.app.state()->status.lock()->chat_lines = 3;
  auto s = core::get_status(f.app, *f.app.state());
  EXPECT_TRUE(s.setup_complete);
  EXPECT_EQ(s.channel, std::optional<std::string>("abc"));
  EXPECT_EQ(s.bot_login, std::optional<std::string>(""));
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.chat_lines, 3u);
  // The live status itself keeps its own values.
  EXPECT_FALSE(f.app.state()->status.lock()->setup_complete);

  // The flag is stored as "1"; the word "true" does not count as set.
  f.set("setup_complete", "true");
  EXPECT_FALSE(core::get_status(f.app, *f.app.state()).setup_complete);
}

TEST(Activity, PushEmitsOneEntryWithFreshIdAndUtcTime) {
  Fixture f;
  activity::push(f.app, "command", "!hello", "by viewer", "/commands", std::string("id-1"));
  activity::push(f.app, "chat", "Sent", "hi", "/");
  auto events = f.shell.payloads("activity-log");
  ASSERT_EQ(events.size(), 2u);
  // The id must be a version 4 UUID (a 4 opens the third group, 8 to b the fourth). The time may
  // have no fraction or one of 3, 6 or 9 digits, and ends in +00:00, not Z. The raw string needs
  // its own delimiter because the pattern contains )" itself.
  const std::regex form(
      R"re(^\{"id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})","at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00","kind":"command","title":"!hello","detail":"by viewer","path":"/commands","entityId":"id-1"\}$)re");
  std::smatch m0, m1;
  ASSERT_TRUE(std::regex_match(events[0], m0, form)) << events[0];
  EXPECT_NE(events[1].find(R"("path":"/","entityId":null})"), std::string::npos) << events[1];
  // m0[1] is the id captured from the first entry; finding it in the second would mean that ids
  // repeat.
  EXPECT_EQ(events[1].find(m0[1].str()), std::string::npos);
}

TEST(Activity, EntryJsonEscapesLikeTheJsonLibrary) {
  for (std::string text : {std::string("plain"), std::string("quote \" back \\ slash"),
                           std::string("tab\tnl\n\x01\x7f"), std::string("caf\xc3\xa9 \xc2\xb7 \xe2\x9c\xa8"),
                           std::string("bad \xff\xfe utf8"), std::string("</script>"), std::string()}) {
    const core::ActivityEntry e{text, "at", "k", text, text, "/p", text};
    nlohmann::ordered_json j;
    j["id"] = text;
    j["at"] = "at";
    j["kind"] = "k";
    j["title"] = text;
    j["detail"] = text;
    j["path"] = "/p";
    j["entityId"] = text;
    // The replace handler makes the library substitute U+FFFD for bytes that are not UTF-8 instead
    // of throwing, so to_json must do the same for the \xff\xfe sample.
    EXPECT_EQ(core::to_json(e), j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) << text;
  }
}

TEST(StopSignal, TrueOrADroppedSenderStopsEveryReceiver) {
  {
    auto [tx, rx] = core::make_stop_signal();
    auto rx2 = tx.subscribe();
    int fired = 0;
    rx.on_stop([&] { ++fired; });
    EXPECT_FALSE(rx.should_stop());
    // Sending false is not a stop: no callback runs, and the signal can still be raised
    // afterwards.
    tx.send(false);
    EXPECT_EQ(fired, 0);
    tx.send(true);
    EXPECT_TRUE(rx.should_stop());
    EXPECT_TRUE(rx2.should_stop());
    EXPECT_EQ(fired, 1);
  }
  {
    std::optional<core::StopSender> tx;
    auto made = core::make_stop_signal();
    // Moved into an optional so that the sender can be destroyed at a chosen moment while rx lives
    // on. The moved-from made.first still exists then and must not hold the signal open.
    tx.emplace(std::move(made.first));
    auto rx = made.second;
    bool fired = false;
    rx.on_stop([&] { fired = true; });
    tx.reset();  // replaced or dropped without sending
    EXPECT_TRUE(rx.should_stop());
    EXPECT_TRUE(fired);
    bool late = false;
    // Registered after the stop, the callback runs at once, so a late listener cannot miss it.
    rx.on_stop([&] { late = true; });
    EXPECT_TRUE(late);
  }
}

TEST(ChatQueue, KeepsOrderAndFailsWithChannelClosedOnceTheReceiverIsGone) {
  auto [tx, rx] = core::make_chat_queue();
  auto copy = tx;
  bool ready = false;
  rx.on_ready([&] { ready = true; });
  ASSERT_TRUE(tx.send({"one"}));
  EXPECT_TRUE(ready);
  ASSERT_TRUE(copy.send({"two"}));
  EXPECT_EQ(rx.try_receive()->text, "one");
  EXPECT_EQ(rx.try_receive()->text, "two");
  // An empty queue returns nothing instead of waiting.
  EXPECT_FALSE(rx.try_receive());
  { auto gone = std::move(rx); }
  // The block above moved rx into a local whose end closed the queue; the moved-from rx does not
  // keep it open.
  auto sent = tx.send({"lost"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "channel closed");
}

// A task holding the App (auto-connect, later the scheduler and the servers) finishes before the App ends,
// on any path out of the scope that owns it.
TEST(App, EndsOnlyAfterTheRuntimesTasks) {
  // The shell and the runtime are declared before the App, so they outlive it and the task it
  // waits for.
  RecordingShell shell;
  net::Runtime runtime(1);
  std::promise<void> started;
  std::atomic<bool> finished{false};
  {
    core::App app(shell, runtime);
    runtime.post([&] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (void)app.state();  // still alive here
      finished = true;
    });
    // Waits until the task is running, so that the App's end meets a task in mid-sleep and not one
    // that has yet to start.
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

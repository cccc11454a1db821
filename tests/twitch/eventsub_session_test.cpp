// One EventSub connection against the fake Twitch: the welcome and the subscription, the keepalive
// deadline, reconnects, revocation, conflicts and the ad-break notifications it turns into triggers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "ads_rig.hpp"
#include "common/clock.hpp"
#include "core/stop_signal.hpp"

namespace wavelark::twitch::eventsub {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// Drives single EventSub connections through their whole life on a clock that the tests move by
// hand. A test usually starts a session, waits until the fake holds its subscription or the live
// status changes, sends frames or closes the socket, and then reads the session's result. A stop
// ends a session with success; a timeout, a close or a refusal ends it with an error text. Frames
// are handled in order, so a later frame with a visible effect proves that the earlier ones were
// dealt with. Before the clock moves on, handled_so_far() must confirm that the session has caught
// up, or the deadline could be measured from the wrong moment. A few plain table tests cover the
// helper functions beside it.
struct Session : AdsRig, ::testing::Test {
  // Every deadline here waits for the test to move the clock: a busy machine cannot make one pass.
  Session() : clock(use_manual_clock()) { sign_in_bot("twitchdev"); }

  // The clock the session's deadlines run on; time passes for them only through advance().
  std::shared_ptr<ManualClock> clock;

  // Counts what the fake holds in total, not per connection. A test that starts several sessions
  // must ask for one more than it had before, or the wait succeeds at once on an old subscription.
  bool subscribed(std::size_t n = 1) {
    return twitch.wait_until([&] { return twitch.eventsub_subscriptions().size() >= n; });
  }
  // Counts requests of every method on this path. It equals the number of subscribe calls only
  // while no conflict makes the session list or delete subscriptions.
  std::size_t posts() { return twitch.requests("/helix/eventsub/subscriptions").size(); }
  // Only the keepalive is replaced. The session id stays that of the capture, not that of the live
  // connection.
  std::string welcome_frame(int keepalive) {
    auto j = nlohmann::json::parse(fakes::load_testdata("eventsub-session-welcome.json"));
    j["payload"]["session"]["keepalive_timeout_seconds"] = keepalive;
    return j.dump();
  }
};

TEST_F(Session, WelcomeSubscribesOnceThenListensUntilStopped) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  // The fake holds the subscription before the client has read the answer, so the status needs a
  // wait of its own.
  ASSERT_TRUE(twitch.wait_until([&] { return !ads_statuses().empty(); }));

  const auto sid = twitch.eventsub_session_ids().at(0);
  const auto post = twitch.requests("/helix/eventsub/subscriptions").at(0);
  EXPECT_EQ(post.method, "POST");
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(post.body, R"({"condition":{"broadcaster_user_id":"141981764"},"transport":{"method":"websocket",)"
                       R"("session_id":")" +
                           sid + R"("},"type":"channel.ad_break.begin","version":"1"})");
  EXPECT_EQ(post.header("Client-Id"), "cid");
  // Nobody authorised the streamer's ads here, so the token is the bot's, which is signed in as
  // the streamer.
  EXPECT_EQ(post.header("Authorization"), "Bearer " + *keychain->peek(auth::kAccessTokenAccount));
  EXPECT_THAT(post.header("Content-Type"), HasSubstr("application/json"));
  EXPECT_THAT(activity(),
              ElementsAre(Pair("Listening for midroll ad breaks (EventSub + schedule backup).", "/automations")));
  EXPECT_THAT(ads_statuses(), ElementsAre(Pair(true, "null")));
  EXPECT_TRUE(state->eventsub_listening);

  // A later welcome on the same connection reports listening again but makes no second subscription.
  twitch.eventsub_send(welcome_frame(10));
  ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() == 2; }));
  EXPECT_EQ(posts(), 1u);

  done.stop();
  ASSERT_TRUE(done.ready());
  // A requested stop is a success, not an error.
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(twitch.wait_until([&] { return twitch.eventsub_open_connections() == 0; }));
}

// The deadline is twice the keepalive, never below 20, and stops at the largest value. Doubling
// max / 2 + 1 would wrap to 0, which the lower limit would then turn into 20 seconds instead of an
// endless wait.
TEST(KeepaliveDeadline, TwiceTheKeepaliveAtLeastTwentySaturating) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 20},   {5, 20}, {10, 20}, {30, 60}, {max / 2 + 1, max},
                                                           {max, max}};
  for (auto [keepalive, deadline] : cases) EXPECT_EQ(keepalive_deadline_secs(keepalive), deadline) << keepalive;
}

TEST_F(Session, OnlyEventSubMessagesHoldTheConnection) {
  // Twenty seconds after the welcome the connection is dead, unless what came at 15 s was an EventSub
  // message; then it lives on to 35 s.
  const std::string keepalive = fakes::load_testdata("eventsub-session-keepalive.json");
  const std::string follow = R"({"metadata":{"message_type":"notification","subscription_type":"channel.follow"},)"
                             R"("payload":{"subscription":{"type":"channel.follow"},"event":{}}})";
  struct Case {
    std::string name;
    std::function<void(fakes::FakeTwitch&)> at_15s;
    bool holds;
  } cases[] = {
      {"keepalive message", [&](auto& t) { t.eventsub_send(keepalive); }, true},
      {"another notification", [&](auto& t) { t.eventsub_send(follow); }, true},
      {"second welcome", [&](auto& t) { t.eventsub_send(welcome_frame(10)); }, true},
      {"WebSocket pings",
       [](auto& t) {
         for (int i = 0; i < 5; ++i) t.eventsub_ping();
       },
       false},
      {"unreadable frame", [](auto& t) { t.eventsub_send("{\"metadata\":"); }, false},
      {"unknown message type", [](auto& t) { t.eventsub_send(R"({"metadata":{"message_type":"x"},"payload":{}})"); },
       false},
  };
  // The fake's own keepalive messages would push the deadline back and hide the effect of the
  // row's frame.
  twitch.set_eventsub_keepalives(false);
  twitch.set_eventsub_keepalive_seconds(10);
  for (const auto& c : cases) {
    // Statuses pile up over the rows, so each row waits for one more than it found.
    const auto listened = ads_statuses().size();
    auto done = start_session();
    ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() > listened; })) << c.name;
    clock->advance(15);
    c.at_15s(twitch);
    // The frame must be read while the clock still shows 15 s. If the clock moved first, a good
    // message could arrive after the deadline or count from 20 s.
    ASSERT_TRUE(handled_so_far()) << c.name;
    clock->advance(5);
    // The clock is now at 20 s: rows that do not hold the connection end here. The others count
    // anew from 15 s, so they live through 34 s and end at 35 s.
    if (!c.holds) {
      ASSERT_TRUE(done.ready()) << c.name;
      EXPECT_EQ(done.get().error(), "EventSub keepalive timeout — reconnecting") << c.name;
      continue;
    }
    clock->advance(14);
    ASSERT_TRUE(handled_so_far()) << c.name;  // still reading at 34 s
    clock->advance(1);
    ASSERT_TRUE(done.ready()) << c.name;
    EXPECT_EQ(done.get().error(), "EventSub keepalive timeout — reconnecting") << c.name;
  }
}

TEST_F(Session, AServerThatOnlyPingsIsLeftAtTheDeadline) {
  twitch.set_eventsub_keepalive_seconds(10);
  // The socket stays alive at the WebSocket level while no EventSub message follows the welcome.
  // Answered pings must not move the deadline, which stays at 2 × 10 = 20 seconds.
  twitch.set_eventsub_pings_only(true);
  auto done = start_session();
  ASSERT_TRUE(twitch.wait_until([&] { return !ads_statuses().empty(); }));
  ASSERT_TRUE(twitch.wait_until([&] { return twitch.eventsub_pongs() >= 3; }));  // pinged and answered
  clock->advance(19);
  ASSERT_TRUE(handled_so_far());
  clock->advance(1);
  ASSERT_TRUE(done.ready());
  EXPECT_EQ(done.get().error(), "EventSub keepalive timeout — reconnecting");
}

TEST_F(Session, TheWelcomeSetsTheKeepaliveDeadline) {
  // keepalive_timeout_seconds of the welcome -> the least silence that ends the connection.
  const std::pair<int, int> cases[] = {{30, 60}, {5, 20}, {0, 20}, {10, 20}};
  twitch.set_eventsub_keepalives(false);
  for (auto [keepalive, deadline] : cases) {
    twitch.set_eventsub_keepalive_seconds(keepalive);
    const auto listened = ads_statuses().size();
    auto done = start_session();
    ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() > listened; })) << keepalive;
    // One second short of the deadline the session must still be reading, and the next second must
    // end it. This catches a limit that is too short as well as one that is too long.
    clock->advance(deadline - 1);
    ASSERT_TRUE(handled_so_far()) << keepalive;
    clock->advance(1);
    ASSERT_TRUE(done.ready()) << keepalive;
    EXPECT_EQ(done.get().error(), "EventSub keepalive timeout — reconnecting");
  }
}

TEST_F(Session, ReconnectMovesToTheNewSocketWithoutSubscribingAgain) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  twitch.eventsub_send_reconnect();
  // The new socket welcomed us; the old one is closed only then.
  ASSERT_TRUE(
      twitch.wait_until([&] { return twitch.eventsub_connections() == 2 && twitch.eventsub_open_connections() == 1; }));
  // The welcome on the new socket reports listening a second time, though the subscription moved
  // along without a new request.
  ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() == 2; }));
  EXPECT_THAT(ads_statuses(), ElementsAre(Pair(true, "null"), Pair(true, "null")));
  EXPECT_EQ(posts(), 1u);

  // The new socket is the one read now.
  twitch.eventsub_send_ad_break(kBroadcaster, 30);
  // Only the start is awaited; the end of this 30-second break does not matter here.
  ASSERT_TRUE(wait_fired(1));
  EXPECT_FALSE(done.ready(0ms));
  done.stop();
  ASSERT_TRUE(done.ready());
  EXPECT_TRUE(done.get());
}

TEST_F(Session, ReconnectWithoutWelcomeEndsAfterFifteenSeconds) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  // Switched off after the first connection was welcomed, so only the new socket stays silent.
  twitch.set_eventsub_welcome(false);
  twitch.eventsub_send_reconnect();
  ASSERT_TRUE(twitch.wait_until([&] { return twitch.eventsub_connections() == 2; }));
  ASSERT_TRUE(handled_so_far());  // the new socket is read: the fifteen seconds run
  clock->advance(14);
  ASSERT_TRUE(handled_so_far());  // the new socket, still waited for
  clock->advance(1);
  ASSERT_TRUE(done.ready());
  EXPECT_EQ(done.get().error(), "reconnect welcome timeout");
  // Giving up on the new socket closes both: the old one was still open, as no welcome had
  // released it.
  EXPECT_TRUE(twitch.wait_until([&] { return twitch.eventsub_open_connections() == 0; }));
}

TEST_F(Session, MovesWithAFrameWaitingOnTheOldSocketLoseNothing) {
  // Each move: session_reconnect; the client opens the new URL; a break is written on the old socket,
  // and only then the new socket's welcome; Twitch closes the old socket after.
  constexpr int kMoves = 50;
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  for (int i = 1; i <= kMoves; ++i) {
    unix_time += 100;  // a break of its own each time, past the 90-second guard
    twitch.eventsub_move_session(twitch.eventsub_ad_break_frame(kBroadcaster, 1));
    // The first connection plus one for each move gives i + 1 in total, with just the newest still
    // open.
    ASSERT_TRUE(twitch.wait_until([&] {
      return twitch.eventsub_connections() == i + 1 && twitch.eventsub_open_connections() == 1;
    })) << i;
    // The new socket is the one read now, and the old one's break was handled before it.
    ASSERT_TRUE(handled_so_far()) << i;
    // Checked after each move, so a lost break shows as i - 1 and one handled twice as i + 1, at
    // the move where it happened.
    EXPECT_EQ(starts_fired(), static_cast<std::size_t>(i)) << "move " << i;
  }
  EXPECT_EQ(starts_fired(), static_cast<std::size_t>(kMoves));
  EXPECT_EQ(posts(), 1u);
  EXPECT_FALSE(done.ready(0ms));
  done.stop();
  ASSERT_TRUE(done.ready());
  EXPECT_TRUE(done.get());
}

TEST_F(Session, ReconnectElsewhereOrWithoutUrlIsIgnored) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  // The first URL fails on its host. The second has the right host and the fake's own port but the
  // wrong scheme. Neither may end the session or open a socket.
  for (std::string url : {std::string("wss://eventsub.example.com/ws"),
                          "https://127.0.0.1:" + std::to_string(twitch.https_port()) + "/ws"})
    twitch.eventsub_send_reconnect(url);
  // A null URL is ignored too; it is not treated as a broken payload that ends the connection.
  auto empty = nlohmann::json::parse(fakes::load_testdata("eventsub-session-reconnect.json"));
  empty["payload"]["session"]["reconnect_url"] = nullptr;
  twitch.eventsub_send(empty.dump());
  // Frames are handled in order: once this break has fired, the three reconnects were seen and ignored.
  twitch.eventsub_send_ad_break(kBroadcaster, 30);
  ASSERT_TRUE(wait_fired(1));
  EXPECT_EQ(twitch.eventsub_connections(), 1);
  EXPECT_FALSE(done.ready(0ms));
  done.stop();
  ASSERT_TRUE(done.ready());
  EXPECT_TRUE(done.get());
}

TEST(SeenMessages, AnIdCountsOnceForTenMinutesAndTheMemoryIsBounded) {
  // One byte over the limit. Such an id is reported as new each time, since it is never stored.
  const std::string long_id(SeenMessages::kMaxIdBytes + 1, 'x');
  struct Step {
    std::string id;
    std::uint64_t at;
    bool first;
  } steps[] = {
      {"a", 1000, true},     {"a", 1000, false},
      {"b", 1300, true},     {"a", 1600, false},  // ten minutes after its first sighting: still known
      {"a", 1601, true},     {"b", 1900, false},
      {long_id, 1900, true}, {long_id, 1900, true},  // not one of Twitch's ids: not kept
  };
  // The ten minutes run from the first sighting and a repeat does not extend them: "a" seen at
  // 1000 is still known at 1600, 600 seconds later, but new again at 1601. Had the repeat at 1600
  // renewed it, 1601 would be refused.
  SeenMessages seen;
  for (const auto& s : steps) EXPECT_EQ(seen.first(s.id, s.at), s.first) << s.id.substr(0, 8) << " at " << s.at;

  SeenMessages many;
  // This loop adds kMaxIds + 1 ids at the same second, so the last one pushes out "0" by number,
  // not by age.
  for (std::size_t i = 0; i <= SeenMessages::kMaxIds; ++i) ASSERT_TRUE(many.first(std::to_string(i), 5000));
  // The newest id must have survived. This comes before the check of "0", which stores an id again
  // and pushes out another.
  EXPECT_FALSE(many.first(std::to_string(SeenMessages::kMaxIds), 5000));
  EXPECT_TRUE(many.first("0", 5000));  // the oldest made room
}

TEST(ReconnectUrl, OnlyTheConfiguredHostOrTwitchOwn) {
  // With the default endpoint, twitch.tv and its subdomains pass in any letter case. With another
  // host configured, only that host passes, on any port, and Twitch's own is refused.
  const std::string twitch_default = Endpoints{}.eventsub_url;
  const std::string fake = "wss://127.0.0.1:4443/ws";
  // The refused rows show how the host is read. A name that merely ends in the letters twitch.tv
  // needs a dot before them, a name that continues after twitch.tv is another domain, and what
  // stands before an @ is not the host.
  struct Case {
    std::string url, configured;
    bool allowed;
  } cases[] = {
      {"wss://127.0.0.1:4443/ws?reconnect=abc", fake, true},
      {"wss://127.0.0.1:5555/ws", fake, true},
      {"wss://eventsub.wss.twitch.tv/ws", fake, false},
      {"wss://EventSub.WSS.Twitch.TV/ws?id=1", twitch_default, true},
      {"wss://edge-7.eventsub.twitch.tv/ws", twitch_default, true},
      {"wss://twitch.tv/ws", twitch_default, true},
      {"wss://twitch.tv.example.com/ws", twitch_default, false},
      {"wss://eviltwitch.tv/ws", twitch_default, false},
      {"https://eventsub.wss.twitch.tv/ws", twitch_default, false},
      {"ws://eventsub.wss.twitch.tv/ws", twitch_default, false},
      {"wss://eventsub.wss.twitch.tv@example.com/ws", twitch_default, false},
      {"eventsub.wss.twitch.tv/ws", twitch_default, false},
  };
  for (const auto& c : cases) EXPECT_EQ(reconnect_allowed(c.url, c.configured), c.allowed) << c.url;
}

TEST_F(Session, OnlyARevocationOfItsOwnSubscriptionEndsTheConnection) {
  // The type appears in both the metadata and the payload, so both are changed to keep the frame
  // consistent.
  auto revocation = [](const std::string& type, const std::string& broadcaster) {
    auto j = nlohmann::json::parse(fakes::load_testdata("eventsub-revocation.json"));
    j["metadata"]["subscription_type"] = type;
    j["payload"]["subscription"]["type"] = type;
    j["payload"]["subscription"]["condition"]["broadcaster_user_id"] = broadcaster;
    return j.dump();
  };
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  // Another subscription's revocations leave the connection alone.
  twitch.eventsub_send(revocation("channel.follow", kBroadcaster));
  // The right type but another broadcaster: type and broadcaster must both match before the
  // session takes a revocation as its own.
  twitch.eventsub_send(revocation("channel.ad_break.begin", "999"));
  // Without this wait the checks below could pass simply because the frames had not been read yet.
  ASSERT_TRUE(handled_so_far());
  EXPECT_FALSE(done.ready(0ms));
  EXPECT_TRUE(state->eventsub_listening);

  twitch.eventsub_send(revocation("channel.ad_break.begin", kBroadcaster));
  ASSERT_TRUE(done.ready());
  const std::string text = "Twitch revoked the ad-break subscription — subscribing again in a few seconds.";
  // The connection's end carries the same text, so the status the supervisor shows next says it too.
  EXPECT_EQ(done.get().error(), text);
  EXPECT_FALSE(state->eventsub_listening);
  EXPECT_EQ(ads_statuses().back(), std::make_pair(false, text));
  EXPECT_EQ(activity().back(), std::make_pair(text, std::string("/settings")));
}

TEST_F(Session, EndsOnWhatTheServerDoes) {
  // Known close codes get a description with the number, an unknown one only its number, and a
  // dropped socket without a close frame neither. A welcome or reconnect with a broken payload
  // ends the session, unlike frames that cannot be read at all.
  struct Case {
    std::function<void(fakes::FakeTwitch&)> act;
    std::string error;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {[](auto& t) { t.eventsub_close(4000); }, "ws closed by server: internal server error (4000)"},
      {[](auto& t) { t.eventsub_close(4001); }, "ws closed by server: the client sent inbound traffic (4001)"},
      {[](auto& t) { t.eventsub_close(4002); }, "ws closed by server: failed ping-pong (4002)"},
      {[](auto& t) { t.eventsub_close(4003); },
       "ws closed by server: connection unused, no subscription in time (4003)"},
      {[](auto& t) { t.eventsub_close(4004); }, "ws closed by server: reconnect grace time expired (4004)"},
      {[](auto& t) { t.eventsub_close(4005); }, "ws closed by server: network timeout (4005)"},
      {[](auto& t) { t.eventsub_close(4006); }, "ws closed by server: network error (4006)"},
      {[](auto& t) { t.eventsub_close(4007); }, "ws closed by server: invalid reconnect (4007)"},
      {[](auto& t) { t.eventsub_close(1000); }, "ws closed by server: normal closure (1000)"},
      {[](auto& t) { t.eventsub_close(4999); }, "ws closed by server: code 4999"},
      {[](auto& t) { t.eventsub_drop(); }, "ws closed"},
      {[](auto& t) { t.eventsub_send(R"({"metadata":{"message_type":"session_welcome"},"payload":{}})"); },
       "welcome payload: missing field `session`"},
      {[](auto& t) { t.eventsub_send(R"({"metadata":{"message_type":"session_reconnect"},"payload":[]})"); },
       "reconnect payload: "},
  };
  for (const auto& c : cases) {
    // Subscriptions of earlier rows still count, so this row waits for one more than there were.
    const auto before = twitch.eventsub_subscriptions().size();
    auto done = start_session();
    ASSERT_TRUE(subscribed(before + 1));
    c.act(twitch);
    ASSERT_TRUE(done.ready()) << c.error;
    auto result = done.get();
    ASSERT_FALSE(result) << c.error;
    if (c.error.ends_with(": "))
      EXPECT_THAT(result.error(), StartsWith(c.error));
    else
      EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(Session, UnreadableFramesAreCountedAndLeftOut) {
  // In order: cut-off JSON, a notification without a payload, a repeated key, brackets nested 5000
  // deep, and a frame whose payload text alone fills 1 MiB. Each must be skipped and counted
  // without ending the connection.
  const std::string frames[] = {
      "{\"metadata\":",
      R"({"metadata":{"message_type":"notification"}})",
      R"({"metadata":{"message_type":"x"},"metadata":{},"payload":1})",
      R"({"metadata":{"message_type":"notification"},"payload":)" + std::string(5000, '[') + std::string(5000, ']') +
          "}",
      R"({"metadata":{"message_type":"notification"},"payload":")" + std::string(1024 * 1024, 'x') + "\"}",
  };
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  for (const auto& f : frames) twitch.eventsub_send(f);
  // The same connection still delivers.
  twitch.eventsub_send_ad_break(kBroadcaster, 30);
  ASSERT_TRUE(wait_fired(1));
  // The break was sent last and has fired, so the count is final by now.
  EXPECT_EQ(state->skipped_frames.load(), std::size(frames));
  EXPECT_EQ(twitch.eventsub_connections(), 1);
  EXPECT_FALSE(done.ready(0ms));
  done.stop();
  ASSERT_TRUE(done.ready());
  EXPECT_TRUE(done.get());
}

TEST_F(Session, NotificationsOlderThanTenMinutesAreLeftOut) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  // (message_timestamp as an age in seconds on the app's Unix clock, or a value of its own; fires)
  struct Case {
    // When empty, the row sends the value of odd as the timestamp instead. A null, a text that is
    // no date or a number gives no age to judge by, and the break still fires.
    std::optional<std::int64_t> age;
    nlohmann::json odd;
    bool fires;
  } cases[] = {
      {0, {}, true},   {601, {}, false},    {599, {}, true},         {3600, {}, false},
      {-30, {}, true}, {{}, nullptr, true}, {{}, "yesterday", true}, {{}, 42, true},
  };
  // Running total over the rows: it grows by one only when a row's break should fire, so a break
  // that should be left out shows as one too many.
  std::size_t expected = 0;
  for (const auto& c : cases) {
    unix_time += 100;  // past the 90-second guard
    auto frame = nlohmann::json::parse(twitch.eventsub_ad_break_frame(kBroadcaster, 1));
    // The age is taken from the app's clock, which the test moves, not from the machine's. 599
    // seconds passes and 601 does not; a negative age, meaning a time in the future, passes as
    // well.
    frame["metadata"]["message_timestamp"] =
        c.age ? nlohmann::json(wavelark::clock::rfc3339_utc(wavelark::clock::TimePoint(
                    std::chrono::seconds(static_cast<std::int64_t>(unix_time.load()) - *c.age))))
              : c.odd;
    twitch.eventsub_send(frame.dump());
    ASSERT_TRUE(handled_so_far());
    expected += c.fires;
    EXPECT_EQ(starts_fired(), expected) << frame["metadata"]["message_timestamp"].dump();
  }
  done.stop();
  ASSERT_TRUE(done.ready());
}

TEST_F(Session, WithoutTokenNothingIsOpened) {
  // Undoes the fixture's sign-in. The token is looked for before the socket is opened, so no
  // connection may reach the fake.
  ASSERT_TRUE(auth::clear_tokens(*keychain));
  auto done = start_session();
  ASSERT_TRUE(done.ready());
  EXPECT_EQ(done.get().error(), std::string(auth::kNotLoggedIn));
  EXPECT_EQ(twitch.eventsub_connections(), 0);
  EXPECT_THAT(activity(), ElementsAre(Pair(std::string(auth::kNotLoggedIn), "/settings")));
}

TEST_F(Session, ConflictIsClearedAndRetriedOnce) {
  // Left over from sessions that are gone, and one of another channel.
  twitch.add_eventsub_subscription({"stale-1", "channel.ad_break.begin", kBroadcaster, "gone-session"});
  twitch.add_eventsub_subscription({"other-channel", "channel.ad_break.begin", "999", "gone-session"});
  // Twitch's 409 names no subscription.
  twitch.push_reply(
      "POST", "/helix/eventsub/subscriptions",
      fakes::Reply::json(409, R"({"error":"Conflict","status":409,"message":"subscription already exists"})"));
  auto done = start_session();
  ASSERT_TRUE(twitch.wait_until([&] { return !ads_statuses().empty(); }));

  auto deletes = twitch.requests("/helix/eventsub/subscriptions");
  std::vector<std::string> calls;
  for (const auto& r : deletes) calls.push_back(r.method + " " + r.query);
  // The refusal names no id, so the session lists the subscriptions of this type, deletes the one
  // for its own broadcaster and tries again. The other channel's entry in the same list must not
  // be deleted.
  EXPECT_THAT(calls, ElementsAre("POST ", "GET type=channel.ad_break.begin", "DELETE id=stale-1", "POST "));
  std::vector<std::string> left;
  for (const auto& s : twitch.eventsub_subscriptions()) left.push_back(s.id);
  EXPECT_THAT(left, Contains("other-channel"));
  // The other channel's subscription and the newly made one.
  EXPECT_EQ(left.size(), 2u);
  EXPECT_THAT(ads_statuses(), ElementsAre(Pair(true, "null")));
  done.stop();
  ASSERT_TRUE(done.ready());
}

TEST_F(Session, ConflictNamingAnIdDeletesItAndASecondConflictEndsTheConnection) {
  twitch.add_eventsub_subscription({"named-1", "channel.ad_break.begin", kBroadcaster, "gone-session"});
  twitch.push_reply("POST", "/helix/eventsub/subscriptions", fakes::Reply::json(409, R"({"data":[{"id":"named-1"}]})"));
  // The retry meets a conflict as well. It is not cleared a second time, so "named-2" appears only
  // in the error.
  twitch.push_reply("POST", "/helix/eventsub/subscriptions", fakes::Reply::json(409, R"({"id":"named-2"})"));
  auto done = start_session();
  ASSERT_TRUE(done.ready());
  const std::string message = "Could not subscribe to ad breaks after clearing conflict: conflict id=named-2";
  EXPECT_EQ(done.get().error(), message);
  // The request right after the first POST is already the delete: an id named in the answer makes
  // the listing unnecessary.
  EXPECT_EQ(twitch.requests("/helix/eventsub/subscriptions").at(1).query, "id=named-1");
  EXPECT_THAT(activity(), ElementsAre(Pair(message, "/settings")));
  // "named-1" was deleted and the refused retry created nothing.
  EXPECT_TRUE(twitch.eventsub_subscriptions().empty());
}

TEST_F(Session, RefusedSubscriptionEndsTheConnection) {
  // The text goes into the message unchanged, and its word "authorization" brings in the hint
  // about the permission.
  const std::string body =
      R"({"error":"Forbidden","status":403,"message":"subscription missing proper authorization"})";
  const std::string message =
      "Could not subscribe to ad breaks. Needs channel:read:ads from the broadcaster account — reconnect Twitch (or "
      "Authorize streamer for ads) in Settings. (403 Forbidden: " +
      body + ")";
  twitch.push_reply("POST", "/helix/eventsub/subscriptions", fakes::Reply::json(403, body));
  auto done = start_session();
  ASSERT_TRUE(done.ready());
  EXPECT_EQ(done.get().error(), message);
  EXPECT_THAT(activity(), ElementsAre(Pair(message, "/settings")));
  // After a refusal the session closes its socket itself instead of leaving it open unused.
  EXPECT_TRUE(twitch.wait_until([&] { return twitch.eventsub_open_connections() == 0; }));
}

TEST_F(Session, AdBreakFiresStartThenEndOncePerMessage) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  // The exact frame is kept so that it can be delivered again later with the same message id.
  const std::string frame = twitch.eventsub_send_ad_break(kBroadcaster, 30);
  ASSERT_TRUE(wait_fired(2));
  auto fired = fired_so_far();
  // The capture's broadcaster is Cool_User.
  EXPECT_THAT(triggers(), ElementsAre("ad_start Cool_User", "ad_end Cool_User"));
  // The end must wait for the full 30 seconds the notification announced.
  EXPECT_GE(fired[1].at - fired[0].at, 30 * kSecond);
  EXPECT_THAT(activity(), Contains(Pair("Started (30s via eventsub) — running ad_start automations", "/automations")));
  EXPECT_THAT(activity(), Contains(Pair("Ended — running ad_end automations", "/automations")));

  // Long after the break, Twitch delivers the same message again: it counts once. A new break still fires.
  unix_time += 600;
  // 600 seconds have passed, so the 90-second guard cannot be what holds this repeat back.
  twitch.eventsub_send(frame);
  // Another type that also carries a duration: the subscription type must decide, not the presence
  // of the field.
  twitch.eventsub_send(R"({"metadata":{"message_type":"notification","subscription_type":"channel.follow"},)"
                       R"("payload":{"subscription":{"type":"channel.follow"},"event":{"duration_seconds":5}}})");
  twitch.eventsub_send_ad_break(kBroadcaster, 1);
  ASSERT_TRUE(wait_fired(4));
  EXPECT_THAT(triggers(),
              ElementsAre("ad_start Cool_User", "ad_end Cool_User", "ad_start Cool_User", "ad_end Cool_User"));
  // The starts are picked out by their durations, 30 s and then 1 s, which shows that the second
  // pair came from the new break and not from the repeated frame.
  std::vector<std::string> starts;
  for (const auto& [detail, path] : activity())
    if (detail.starts_with("Started")) starts.push_back(detail);
  EXPECT_THAT(starts, ElementsAre("Started (30s via eventsub) — running ad_start automations",
                                  "Started (1s via eventsub) — running ad_start automations"));
  done.stop();
  ASSERT_TRUE(done.ready());
}

}  // namespace
}  // namespace wavelark::twitch::eventsub

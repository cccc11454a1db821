// One EventSub connection against the fake Twitch: the welcome and the subscription, the keepalive
// deadline, reconnects, revocation, conflicts and the ad-break notifications it turns into triggers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads_rig.hpp"
#include "core/stop_signal.hpp"

namespace wavelark::twitch::eventsub {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

struct Session : AdsRig, ::testing::Test {
  Session() { sign_in_bot("twitchdev"); }

  bool subscribed(std::size_t n = 1) {
    return twitch.wait_until([&] { return twitch.eventsub_subscriptions().size() >= n; });
  }
  std::size_t posts() { return twitch.requests("/helix/eventsub/subscriptions").size(); }
  std::string welcome_frame(int keepalive) {
    auto j = nlohmann::json::parse(fakes::load_testdata("eventsub-session-welcome.json"));
    j["payload"]["session"]["keepalive_timeout_seconds"] = keepalive;
    return j.dump();
  }
};

TEST_F(Session, WelcomeSubscribesOnceThenListensUntilStopped) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  ASSERT_TRUE(twitch.wait_until([&] { return !ads_statuses().empty(); }));

  const auto sid = twitch.eventsub_session_ids().at(0);
  const auto post = twitch.requests("/helix/eventsub/subscriptions").at(0);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, R"({"condition":{"broadcaster_user_id":"141981764"},"transport":{"method":"websocket",)"
                       R"("session_id":")" +
                           sid + R"("},"type":"channel.ad_break.begin","version":"1"})");
  EXPECT_EQ(post.header("Client-Id"), "cid");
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
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(twitch.wait_until([&] { return twitch.eventsub_open_connections() == 0; }));
}

TEST(KeepaliveDeadline, TwiceTheKeepaliveAtLeastTwentySaturating) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 20},   {5, 20}, {10, 20}, {30, 60}, {max / 2 + 1, max},
                                                           {max, max}};
  for (auto [keepalive, deadline] : cases) EXPECT_EQ(keepalive_deadline_secs(keepalive), deadline) << keepalive;
}

TEST_F(Session, KeepalivesHoldTheConnectionAndSilenceEndsIt) {
  // A 200-second deadline (four seconds here) against keepalives every 60 ms: only a thread held back for
  // most of four seconds could miss one, which even a sanitizer build on a machine with twice as many busy
  // threads as cores does not do.
  twitch.set_eventsub_keepalive_seconds(100);
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  // Two deadlines pass on keepalive frames alone, then more than one on pings alone.
  EXPECT_FALSE(done.ready(400 * kSecond));
  twitch.set_eventsub_keepalives(false);
  for (int i = 0; i < 45; ++i) {
    twitch.eventsub_ping();
    EXPECT_FALSE(done.ready(5 * kSecond));
  }

  const auto silent_from = SteadyClock::now();
  ASSERT_TRUE(done.ready());
  EXPECT_GE(SteadyClock::now() - silent_from, 200 * kSecond - 5 * kSecond);  // counted from the last frame
  auto result = done.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "EventSub keepalive timeout — reconnecting");
}

TEST_F(Session, TheWelcomeSetsTheKeepaliveDeadline) {
  // keepalive_timeout_seconds of the welcome -> the least silence that ends the connection.
  const std::pair<int, int> cases[] = {{30, 60}, {5, 20}, {0, 20}};
  for (auto [keepalive, deadline] : cases) {
    twitch.set_eventsub_keepalives(false);
    twitch.set_eventsub_keepalive_seconds(keepalive);
    const auto opened = SteadyClock::now();
    auto done = start_session();
    ASSERT_TRUE(done.ready());
    const auto lasted = SteadyClock::now() - opened;
    EXPECT_GE(lasted, deadline * kSecond) << keepalive;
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
  ASSERT_TRUE(twitch.wait_until([&] { return ads_statuses().size() == 2; }));
  EXPECT_THAT(ads_statuses(), ElementsAre(Pair(true, "null"), Pair(true, "null")));
  EXPECT_EQ(posts(), 1u);

  // The new socket is the one read now.
  twitch.eventsub_send_ad_break(kBroadcaster, 30);
  ASSERT_TRUE(wait_fired(1));
  EXPECT_FALSE(done.ready(0ms));
  done.stop();
  ASSERT_TRUE(done.ready());
  EXPECT_TRUE(done.get());
}

TEST_F(Session, ReconnectWithoutWelcomeEndsAfterFifteenSeconds) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  twitch.set_eventsub_welcome(false);
  const auto asked = SteadyClock::now();
  twitch.eventsub_send_reconnect();
  ASSERT_TRUE(done.ready());
  EXPECT_GE(SteadyClock::now() - asked, 15 * kSecond);
  EXPECT_EQ(done.get().error(), "reconnect welcome timeout");
  EXPECT_TRUE(twitch.wait_until([&] { return twitch.eventsub_open_connections() == 0; }));
}

TEST_F(Session, ReconnectElsewhereOrWithoutUrlIsIgnored) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  for (std::string url : {std::string("wss://eventsub.example.com/ws"),
                          "https://127.0.0.1:" + std::to_string(twitch.https_port()) + "/ws"})
    twitch.eventsub_send_reconnect(url);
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

TEST(ReconnectUrl, OnlyTheConfiguredHostOrTwitchOwn) {
  const std::string twitch_default = Endpoints{}.eventsub_url;
  const std::string fake = "wss://127.0.0.1:4443/ws";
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

TEST_F(Session, RevocationIsReported) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  twitch.eventsub_send_revocation();
  ASSERT_TRUE(done.ready());
  EXPECT_EQ(done.get().error(), "subscription revoked");
  EXPECT_FALSE(state->eventsub_listening);
  EXPECT_EQ(ads_statuses().back(),
            std::make_pair(false, std::string("Ad EventSub subscription was revoked. Reconnect the bot.")));
  EXPECT_EQ(activity().back(), std::make_pair(std::string("Twitch revoked the ad subscription — reconnect the bot."),
                                              std::string("/settings")));
}

TEST_F(Session, EndsOnWhatTheServerDoes) {
  struct Case {
    std::function<void(fakes::FakeTwitch&)> act;
    std::string error_prefix;
  } cases[] = {
      {[](auto& t) { t.eventsub_close(4003); }, "ws closed by server"},
      {[](auto& t) { t.eventsub_drop(); }, "ws closed"},
      {[](auto& t) { t.eventsub_send("{\"metadata\":"); }, "bad ws json: "},
      {[](auto& t) { t.eventsub_send(R"({"metadata":{"message_type":"notification"}})"); },
       "bad ws json: missing field `payload`"},
      {[](auto& t) { t.eventsub_send(R"({"metadata":{"message_type":"x"},"metadata":{},"payload":1})"); },
       "bad ws json: duplicate field `metadata`"},
      {[](auto& t) {
         t.eventsub_send(R"({"metadata":{"message_type":"notification"},"payload":)" + std::string(5000, '[') +
                         std::string(5000, ']') + "}");
       },
       "bad ws json: recursion limit exceeded"},
      {[](auto& t) { t.eventsub_send(R"({"metadata":{"message_type":"session_welcome"},"payload":{}})"); },
       "welcome payload: missing field `session`"},
      {[](auto& t) { t.eventsub_send(R"({"metadata":{"message_type":"session_reconnect"},"payload":[]})"); },
       "reconnect payload: "},
  };
  for (const auto& c : cases) {
    const auto before = twitch.eventsub_subscriptions().size();
    auto done = start_session();
    ASSERT_TRUE(subscribed(before + 1));
    c.act(twitch);
    ASSERT_TRUE(done.ready()) << c.error_prefix;
    auto result = done.get();
    ASSERT_FALSE(result) << c.error_prefix;
    if (c.error_prefix == "ws closed") {
      EXPECT_EQ(result.error(), "ws closed");
    }
    EXPECT_THAT(result.error(), StartsWith(c.error_prefix));
  }
}

TEST_F(Session, WithoutTokenNothingIsOpened) {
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
  EXPECT_THAT(calls, ElementsAre("POST ", "GET type=channel.ad_break.begin", "DELETE id=stale-1", "POST "));
  std::vector<std::string> left;
  for (const auto& s : twitch.eventsub_subscriptions()) left.push_back(s.id);
  EXPECT_THAT(left, Contains("other-channel"));
  EXPECT_EQ(left.size(), 2u);
  EXPECT_THAT(ads_statuses(), ElementsAre(Pair(true, "null")));
  done.stop();
  ASSERT_TRUE(done.ready());
}

TEST_F(Session, ConflictNamingAnIdDeletesItAndASecondConflictEndsTheConnection) {
  twitch.add_eventsub_subscription({"named-1", "channel.ad_break.begin", kBroadcaster, "gone-session"});
  twitch.push_reply("POST", "/helix/eventsub/subscriptions", fakes::Reply::json(409, R"({"data":[{"id":"named-1"}]})"));
  twitch.push_reply("POST", "/helix/eventsub/subscriptions", fakes::Reply::json(409, R"({"id":"named-2"})"));
  auto done = start_session();
  ASSERT_TRUE(done.ready());
  const std::string message = "Could not subscribe to ad breaks after clearing conflict: conflict id=named-2";
  EXPECT_EQ(done.get().error(), message);
  EXPECT_EQ(twitch.requests("/helix/eventsub/subscriptions").at(1).query, "id=named-1");
  EXPECT_THAT(activity(), ElementsAre(Pair(message, "/settings")));
  EXPECT_TRUE(twitch.eventsub_subscriptions().empty());
}

TEST_F(Session, RefusedSubscriptionEndsTheConnection) {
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
  EXPECT_TRUE(twitch.wait_until([&] { return twitch.eventsub_open_connections() == 0; }));
}

TEST_F(Session, AdBreakFiresStartThenEndOncePerMessage) {
  auto done = start_session();
  ASSERT_TRUE(subscribed());
  const std::string frame = twitch.eventsub_send_ad_break(kBroadcaster, 30);
  ASSERT_TRUE(wait_fired(2));
  auto fired = fired_so_far();
  // The capture's broadcaster is Cool_User.
  EXPECT_THAT(triggers(), ElementsAre("ad_start Cool_User", "ad_end Cool_User"));
  EXPECT_GE(fired[1].at - fired[0].at, 30 * kSecond);
  EXPECT_THAT(activity(), Contains(Pair("Started (30s via eventsub) — running ad_start automations", "/automations")));
  EXPECT_THAT(activity(), Contains(Pair("Ended — running ad_end automations", "/automations")));

  // Long after the break, Twitch delivers the same message again: it counts once. A new break still fires.
  unix_time += 600;
  twitch.eventsub_send(frame);
  twitch.eventsub_send(R"({"metadata":{"message_type":"notification","subscription_type":"channel.follow"},)"
                       R"("payload":{"subscription":{"type":"channel.follow"},"event":{"duration_seconds":5}}})");
  twitch.eventsub_send_ad_break(kBroadcaster, 1);
  ASSERT_TRUE(wait_fired(4));
  EXPECT_THAT(triggers(),
              ElementsAre("ad_start Cool_User", "ad_end Cool_User", "ad_start Cool_User", "ad_end Cool_User"));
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

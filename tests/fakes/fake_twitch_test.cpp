// The fake's OAuth, Helix and GQL behaviour through the real HTTPS client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_twitch.hpp"
#include "net/http_client.hpp"
#include "net/tls_line_stream.hpp"
#include "net/ws_client.hpp"
#include "run_task.hpp"

namespace wavelark::fakes {
namespace {

using net::HttpRequest;
using json = nlohmann::json;

// GoogleTest builds a new fixture object for each test, so tokens, scripted answers and recorded
// requests do not carry over between tests. The ports are chosen in start(), so a URL has to be
// asked from the fake after SetUp. The test CA is the shared one, made once for the whole process.
class FakeTwitchHttp : public ::testing::Test {
 protected:
  void SetUp() override { fake.start(); }

  // Blocks until the answer is there, so the coroutine tests below await the client directly
  // instead. A transport error is recorded as a failure and becomes a default response, letting
  // the test go on. An HTTP status such as 400 or 401 is an ordinary answer here and left to the
  // caller to check.
  net::HttpResponse send(HttpRequest req) {
    auto res = run_task(net::make_https_client()->send(std::move(req)));
    EXPECT_TRUE(res) << res.error();
    return res.value_or(net::HttpResponse{});
  }
  // The default client id equals the one sent to /device below; another one makes the fake refuse
  // the code.
  net::HttpResponse poll(const std::string& device_code, const std::string& client = "cid") {
    return send(HttpRequest::post_form(fake.oauth_url() + "/token",
                                       {{"client_id", client},
                                        {"device_code", device_code},
                                        {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
  }
  net::HttpResponse refresh(const std::string& token) {
    return send(
        HttpRequest::post_form(fake.oauth_url() + "/token",
                               {{"client_id", "cid"}, {"grant_type", "refresh_token"}, {"refresh_token", token}}));
  }
  net::HttpResponse validate(const std::string& token) {
    return send(HttpRequest::get(fake.oauth_url() + "/validate").header("Authorization", "OAuth " + token));
  }

  FakeTwitch fake;
};

TEST_F(FakeTwitchHttp, DeviceGrantFollowsTheScript) {
  // Two entries, three polls by the right client: the first is pending, the second is told to slow
  // down, and the third is granted because the script has run out.
  fake.script_device_polls({"authorization_pending", "slow_down"});
  auto start = send(HttpRequest::post_form(fake.oauth_url() + "/device",
                                           {{"client_id", "cid"}, {"scopes", "chat:read channel:read:ads"}}));
  ASSERT_EQ(start.status, 200);
  std::string code = json::parse(start.body)["device_code"];

  EXPECT_EQ(poll(code, "other-client").status, 400);  // a code belongs to its client
  // The refused poll above used up no script entry, so this one still gets the first outcome.
  auto pending = poll(code);
  EXPECT_EQ(pending.status, 400);
  EXPECT_NE(pending.body.find("authorization_pending"), std::string::npos);
  EXPECT_NE(poll(code).body.find("slow_down"), std::string::npos);
  auto granted = poll(code);
  ASSERT_EQ(granted.status, 200) << granted.body;
  std::string access = json::parse(granted.body)["access_token"];

  auto who = validate(access);
  ASSERT_EQ(who.status, 200);
  auto info = json::parse(who.body);
  EXPECT_EQ(info["login"], "twitchdev");
  EXPECT_EQ(info["user_id"], "141981764");
  // The scopes come from the device request, sent as one string separated by spaces and returned
  // by validate as an array in the same order.
  EXPECT_EQ(info["scopes"], json({"chat:read", "channel:read:ads"}));
  EXPECT_EQ(poll(code).status, 400);  // a granted code is used up
}

TEST_F(FakeTwitchHttp, RefreshTokensAreSingleUse) {
  auto tokens = fake.issue_tokens("twitchdev");
  auto first = refresh(tokens.refresh_token);
  ASSERT_EQ(first.status, 200);
  auto renewed = json::parse(first.body);
  // A refresh hands out a new refresh token along with the access token; a client that kept the
  // old one would fail at its next refresh, as the second attempt below does.
  EXPECT_NE(renewed["refresh_token"], tokens.refresh_token);
  EXPECT_EQ(validate(renewed["access_token"]).status, 200);

  auto again = refresh(tokens.refresh_token);
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("Invalid refresh token"), std::string::npos);

  // The old access token is expired explicitly, so the 401 does not depend on what the refresh did
  // to it.
  fake.expire_access_token(tokens.access_token);
  EXPECT_EQ(validate(tokens.access_token).status, 401);
}

TEST_F(FakeTwitchHttp, HelixNeedsBearerAndClientId) {
  auto tokens = fake.issue_tokens("twitchdev");
  // A valid bearer token without Client-Id is still refused with 401; the next request differs
  // only by that header.
  EXPECT_EQ(send(HttpRequest::get(fake.helix_url() + "/users").header("Authorization", "Bearer " + tokens.access_token))
                .status,
            401);
  auto users = send(HttpRequest::get(fake.helix_url() + "/users")
                        .header("Client-Id", "cid")
                        .header("Authorization", "Bearer " + tokens.access_token));
  ASSERT_EQ(users.status, 200);
  EXPECT_EQ(json::parse(users.body)["data"][0]["display_name"], "TwitchDev");

  fake.set_stream_live("twitchdev", true);
  HttpRequest streams = HttpRequest::get(fake.helix_url() + "/streams");
  streams.query = {{"user_login", "twitchdev"}};
  // header() changes the request in place, and send() takes it by value, so the same request can
  // go out again after the stream's state changes.
  streams.header("Client-Id", "cid").header("Authorization", "Bearer " + tokens.access_token);
  EXPECT_EQ(json::parse(send(streams).body)["data"].size(), 1u);
  fake.set_stream_live("twitchdev", false);
  // An offline channel is a successful answer with an empty data array, not an error.
  EXPECT_TRUE(json::parse(send(streams).body)["data"].empty());
}

TEST_F(FakeTwitchHttp, GqlLooksUpLogins) {
  auto lookup = [&](const std::string& login) {
    // The inner braces make a JSON object with the single key "query"; dump() escapes the quotes
    // around the login.
    std::string body = json{{"query", "query { user(login: \"" + login + "\") { id login displayName } }"}}.dump();
    return json::parse(send(HttpRequest::post_json(fake.gql_url(), body).header("Client-ID", "x")).body);
  };
  EXPECT_EQ(lookup("twitchdev")["data"]["user"]["displayName"], "TwitchDev");
  // An unknown login gives a null user inside an otherwise normal answer.
  EXPECT_TRUE(lookup("nobody_here")["data"]["user"].is_null());
}

TEST_F(FakeTwitchHttp, ScriptedRepliesComeFirstInOrder) {
  fake.push_reply("GET", "/helix/channels/ads", Reply::json(500, "{}"));
  // The handler is registered after the one-shot reply was queued, yet the queued 500 goes out
  // first. Echoing the raw query shows that the handler gets it without the "?":
  // "broadcaster_id=42".
  fake.on("GET", "/helix/channels/ads", [](const RecordedRequest& r) { return Reply::json(200, r.query); });
  HttpRequest req = HttpRequest::get(fake.helix_url() + "/channels/ads");
  req.query = {{"broadcaster_id", "42"}};
  EXPECT_EQ(send(req).status, 500);
  auto second = send(req);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "broadcaster_id=42");
  // Requests are recorded whichever way they are answered, so the one that met the queued reply
  // counts too.
  EXPECT_EQ(fake.requests("/helix/channels/ads").size(), 2u);
}

}  // namespace
}  // namespace wavelark::fakes

// ---- EventSub and IRC, through the real WebSocket client and line stream ----

namespace wavelark::fakes {
namespace {

namespace asio = boost::asio;

// A read has two layers to check: the outer one is empty on an error, the inner one when the
// connection has ended. Either fails the test and yields a null value. Parsing runs without
// exceptions, so bad JSON comes back as a discarded value.
asio::awaitable<json> next_json(net::WsClient& c) {
  auto f = co_await c.read();
  EXPECT_TRUE(f && *f && (*f)->kind == net::WsFrame::Kind::text);
  co_return f&&* f ? json::parse((*f)->data, nullptr, false) : json();
}

TEST_F(FakeTwitchHttp, EventSubSubscribesReconnectsAndRevokes) {
  // Each next_json() below takes whatever frame comes next, so an idle keepalive in between would
  // be mistaken for the expected message.
  fake.set_eventsub_keepalives(false);
  auto tokens = fake.issue_tokens("twitchdev");
  // The captures live in the lambda object, not in the coroutine's frame. It therefore has to stay
  // a named local that outlives run_task(); calling a temporary lambda would leave the references
  // dangling.
  auto body = [&]() -> asio::awaitable<void> {
    auto c = co_await net::connect_wss(fake.eventsub_url());
    CO_ASSERT(c);
    json welcome = co_await next_json(**c);
    // The subscription request names this id, which ties it to the open WebSocket.
    std::string session = welcome["payload"]["session"]["id"];

    auto subscribe = [&] {
      json sub = {{"condition", {{"broadcaster_user_id", "141981764"}}},
                  {"transport", {{"method", "websocket"}, {"session_id", session}}},
                  {"type", "channel.ad_break.begin"},
                  {"version", "1"}};
      return net::make_https_client()->send(
          HttpRequest::post_json(fake.helix_url() + "/eventsub/subscriptions", sub.dump())
              .header("Client-Id", "cid")
              .header("Authorization", "Bearer " + tokens.access_token));
    };
    auto first = co_await subscribe();
    // CO_ASSERT reports only the text of its condition, so the transport error is added to the
    // output first.
    if (!first) ADD_FAILURE() << first.error();
    CO_ASSERT(first);
    EXPECT_EQ(first->status, 202);
    // The same type, condition and session a second time is a duplicate, answered 409 instead of
    // 202.
    auto second = co_await subscribe();
    CO_ASSERT(second);
    EXPECT_EQ(second->status, 409);

    // 90 differs from the default of 60, so the check below proves that the argument reaches the
    // frame.
    fake.eventsub_send_ad_break("141981764", 90);
    json ad = co_await next_json(**c);
    EXPECT_EQ(ad["metadata"]["subscription_type"], "channel.ad_break.begin");
    EXPECT_EQ(ad["payload"]["event"]["duration_seconds"], 90);

    fake.eventsub_send_reconnect();
    json reconnect = co_await next_json(**c);
    EXPECT_EQ(reconnect["metadata"]["message_type"], "session_reconnect");
    // The new connection opens while the old one is still up, as a client must do to miss nothing
    // during a move.
    auto moved = co_await net::connect_wss(reconnect["payload"]["session"]["reconnect_url"].get<std::string>());
    CO_ASSERT(moved);
    json again = co_await next_json(**moved);
    EXPECT_EQ(again["metadata"]["message_type"], "session_welcome");
    // The session id is unchanged, so the client does not subscribe again after the move.
    EXPECT_EQ(again["payload"]["session"]["id"], session);
    (*c)->close();

    // The revocation goes to the moved connection and also removes the subscription from the
    // fake's list, which is checked after the task.
    fake.eventsub_send_revocation();
    json revoked = co_await next_json(**moved);
    EXPECT_EQ(revoked["metadata"]["message_type"], "revocation");
    EXPECT_EQ(revoked["metadata"]["subscription_type"], "channel.ad_break.begin");
  };
  run_task(body());
  EXPECT_TRUE(fake.eventsub_subscriptions().empty());
  // Connections are counted, not sessions: the move kept one session but opened a second socket.
  EXPECT_EQ(fake.eventsub_connections(), 2);
}

TEST_F(FakeTwitchHttp, IrcAnswersTheLoginAndInjectsLines) {
  auto body = [&]() -> asio::awaitable<void> {
    auto s = co_await net::connect_tls_lines("127.0.0.1", fake.irc_port());
    CO_ASSERT(s);
    auto& lines = **s;
    for (const char* l : {"CAP REQ :twitch.tv/tags twitch.tv/commands", "PASS oauth:tok", "NICK wavebot", "JOIN #chan"})
      EXPECT_TRUE(co_await lines.write_line(l));
    std::vector<std::string> got;
    // ROOMSTATE is the last line of the join's answer. Reading up to it leaves nothing queued, so
    // the next line read can only be the ping.
    while (got.empty() || got.back().find(" ROOMSTATE ") == std::string::npos) {
      auto l = co_await lines.read_line();
      CO_ASSERT(l && *l);
      got.push_back(**l);
    }
    // Only the capability answer is checked by position; the JOIN echo and USERSTATE may stand
    // anywhere before ROOMSTATE.
    EXPECT_EQ(got.front(), ":tmi.twitch.tv CAP * ACK :twitch.tv/tags twitch.tv/commands");
    EXPECT_NE(std::find(got.begin(), got.end(), ":wavebot!wavebot@wavebot.tmi.twitch.tv JOIN #chan"), got.end());
    EXPECT_NE(
        std::find_if(got.begin(), got.end(), [](const std::string& l) { return l.ends_with(" USERSTATE #chan"); }),
        got.end());

    fake.irc_ping();
    auto ping = co_await lines.read_line();
    CO_ASSERT(ping && *ping);
    EXPECT_EQ(**ping, "PING :tmi.twitch.tv");
    fake.irc_close();
    auto end = co_await lines.read_line();
    CO_ASSERT(end);
    // An orderly close is a successful read holding no line, distinct from a read error, which
    // CO_ASSERT would have caught.
    EXPECT_FALSE(*end);
  };
  run_task(body());
  EXPECT_EQ(fake.irc_received().at(1), "PASS oauth:tok");
  EXPECT_EQ(fake.irc_connections(), 1);
}

TEST_F(FakeTwitchHttp, IrcChannelLinesReachOnlyTheConnectionsJoinedToTheChannel) {
  auto body = [&]() -> asio::awaitable<void> {
    auto log_in = [&](bool join) -> asio::awaitable<std::shared_ptr<net::LineStream>> {
      auto s = co_await net::connect_tls_lines("127.0.0.1", fake.irc_port());
      if (!s) co_return nullptr;
      std::vector<std::string> out = {"CAP REQ :twitch.tv/tags twitch.tv/commands", "PASS oauth:tok", "NICK wavebot"};
      // The join uses "#Chan" while the lines sent later say "#chan", so the fake has to match
      // channel names without regard to case.
      if (join) out.push_back("JOIN #Chan");
      for (const auto& l : out) (void)co_await (*s)->write_line(l);
      co_return std::move(*s);
    };
    // Every line up to and including the first that holds `until`.
    auto read_until = [](net::LineStream& lines, std::string until) -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> got;
      while (got.empty() || got.back().find(until) == std::string::npos) {
        auto l = co_await lines.read_line();
        // On an error or end of stream the lines so far are returned, so a broken connection shows
        // up as a failed comparison and not as an endless loop.
        if (!l || !*l) break;
        got.push_back(**l);
      }
      co_return got;
    };
    auto in = co_await log_in(true);
    CO_ASSERT(in);
    (void)co_await read_until(*in, " ROOMSTATE ");  // the join's last line
    // This connection joins nothing and gets no ROOMSTATE, so its login is read up to numeric 376
    // instead. Both logins are drained before anything is injected, which also makes sure the JOIN
    // has been handled.
    auto out = co_await log_in(false);
    CO_ASSERT(out);
    (void)co_await read_until(*out, ":tmi.twitch.tv 376 ");

    const std::string said = "@user-id=5 :viewer!viewer@viewer.tmi.twitch.tv PRIVMSG #chan :!enter";
    fake.irc_send(said);
    fake.irc_send("@msg-id=slow_on :tmi.twitch.tv NOTICE #chan :This room is now in slow mode.");
    fake.irc_send(":viewer!viewer@viewer.tmi.twitch.tv PRIVMSG #other :elsewhere");
    // The ping reaches both connections and marks the end of the injected lines. A channel line
    // missing before it was withheld, not merely late, and no timeout is needed to show that.
    fake.irc_ping();
    const auto joined = co_await read_until(*in, "PING");
    const auto outside = co_await read_until(*out, "PING");
    EXPECT_EQ(joined, (std::vector<std::string>{
                          said, "@msg-id=slow_on :tmi.twitch.tv NOTICE #chan :This room is now in slow mode.",
                          "PING :tmi.twitch.tv"}));
    EXPECT_EQ(outside, std::vector<std::string>{"PING :tmi.twitch.tv"});
    in->close();
    out->close();
  };
  run_task(body());
}

}  // namespace
}  // namespace wavelark::fakes

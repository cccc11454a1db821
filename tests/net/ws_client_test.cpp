/*
 * Checks the WebSocket client against the fake's EventSub endpoint over TLS. with_client connects
 * and runs the test body inside one run_task call, and the body makes the fake send frames and
 * reads them back. read() gives an error, a frame, or a success without a frame once the
 * connection is over. Tests that expect a frame use next(); those that look for the end call
 * read() themselves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_twitch.hpp"
#include "net/ws_client.hpp"
#include "run_task.hpp"

namespace wavelark::net {
namespace {

namespace asio = boost::asio;
using fakes::FakeTwitch;
using fakes::run_task;
using Kind = WsFrame::Kind;

class WsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the server starts, so that no keepalive slips in between the frames a test
    // triggers and counts on reading in order.
    fake.set_eventsub_keepalives(false);
    fake.start();
  }

  template <class F>
  void with_client(std::string url, WsOptions options, F f) {
    // As the coroutine refers to url, options and f in this call's frame, run_task must block
    // until it is done.
    auto body = [&]() -> asio::awaitable<void> {
      auto c = co_await connect_wss(url, options);
      CO_ASSERT(c);
      co_await f(**c);
    };
    run_task(body());
  }

  FakeTwitch fake;
};

asio::awaitable<WsFrame> next(WsClient& c) {
  auto f = co_await c.read();
  EXPECT_TRUE(f) << f.error();
  EXPECT_TRUE(f && *f);
  // The EXPECTs above record a failure but do not stop, so the value is checked again here.
  // Without a frame the caller gets a default one instead of dereferencing an empty result.
  co_return f&&* f ? **f : WsFrame{};
}

TEST_F(WsClientTest, ReadsTextPingAndClose) {
  with_client(fake.eventsub_url(), {}, [&](WsClient& c) -> asio::awaitable<void> {
    auto welcome = co_await next(c);
    EXPECT_EQ(welcome.kind, Kind::text);
    auto j = nlohmann::json::parse(welcome.data);
    EXPECT_EQ(j["metadata"]["message_type"], "session_welcome");
    EXPECT_EQ(j["payload"]["session"]["id"], fake.eventsub_session_ids().at(0));

    EXPECT_TRUE(co_await c.send_text("{}"));
    // All three are sent before the next read, so the client has to hand them over in the order
    // sent: text, ping, close.
    fake.eventsub_send("hello");
    fake.eventsub_ping();
    fake.eventsub_close(4003);
    auto text = co_await next(c);
    EXPECT_EQ(text.kind, Kind::text);
    EXPECT_EQ(text.data, "hello");
    EXPECT_EQ((co_await next(c)).kind, Kind::ping);
    auto close = co_await next(c);
    EXPECT_EQ(close.kind, Kind::close);
    EXPECT_EQ(close.close_code, 4003);
    // The close arrives as a frame of its own with its code; the end of the stream is reported by
    // the read after it.
    auto end = co_await c.read();
    CO_ASSERT(end);
    EXPECT_FALSE(*end);
  });
}

// Pings to a caller that is not reading: answered, but not piled up without end.
TEST_F(WsClientTest, PingsWhileTheCallerIsNotReadingAreBounded) {
  // Without the welcome, the first frames to arrive are the pings.
  fake.set_eventsub_welcome(false);
  with_client(fake.eventsub_url(), {}, [&](WsClient& c) -> asio::awaitable<void> {
    for (int i = 0; i < 1000; ++i) fake.eventsub_ping();
    fake.eventsub_send("after the pings");
    // Not reading until the client has answered every ping, so all of them met a caller that is not reading.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The 60 s bound turns a missing pong into a failed check below instead of a hang.
    while (fake.eventsub_pongs() < 1000 && std::chrono::steady_clock::now() < give_up) {
      pause.expires_after(std::chrono::milliseconds(10));
      // Waiting with co_await gives the executor back between polls, so other work on it can run;
      // a blocking sleep would hold its thread.
      co_await pause.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(fake.eventsub_pongs(), 1000);
    int pings = 0;
    for (;;) {
      auto f = co_await next(c);
      // The text was sent after the pings, so reaching it means that all the pings kept for the
      // caller have been counted, and that the text was not dropped along with the surplus.
      if (f.kind != Kind::ping) {
        EXPECT_EQ(f.data, "after the pings");
        break;
      }
      ++pings;
    }
    EXPECT_GE(pings, 1);
    // Of 1000 pings at most 64 may be kept for the caller, though every one was answered.
    EXPECT_LE(pings, 64);
  });
}

TEST_F(WsClientTest, ReconnectUrlWithQueryOpens) {
  with_client(fake.eventsub_url() + "?reconnect=abc", {}, [&](WsClient& c) -> asio::awaitable<void> {
    auto welcome = nlohmann::json::parse((co_await next(c)).data);
    // The fake's session id matches the query value, which shows that the query string was sent
    // with the upgrade request.
    EXPECT_EQ(welcome["payload"]["session"]["id"], "abc");
  });
}

TEST_F(WsClientTest, AnOversizedMessageIsLeftOutAndTheConnectionGoesOn) {
  WsOptions small;
  // Of the messages below, 1000 and 10 bytes fit under this limit and 200,000 do not.
  small.max_message_bytes = 1024;
  fake.set_eventsub_welcome(false);
  with_client(fake.eventsub_url(), small, [&](WsClient& c) -> asio::awaitable<void> {
    fake.eventsub_send(std::string(1000, 'a'));
    fake.eventsub_send(std::string(200'000, 'b'));  // read in several pieces
    fake.eventsub_send(std::string(10, 'c'));
    EXPECT_EQ((co_await next(c)).data.size(), 1000u);
    auto big = co_await next(c);
    // The refused message leaves an empty frame in its place, so the caller learns that something
    // was skipped and where.
    EXPECT_EQ(big.kind, WsFrame::Kind::too_large);
    EXPECT_TRUE(big.data.empty());
    // Exactly ten bytes: nothing of the large message has run over into the next one.
    EXPECT_EQ((co_await next(c)).data, std::string(10, 'c'));
  });
}

TEST_F(WsClientTest, CloseFromAnotherThreadEndsAPendingRead) {
  fake.set_eventsub_welcome(false);
  with_client(fake.eventsub_url(), {}, [&](WsClient& c) -> asio::awaitable<void> {
    std::thread stopper([&c] {
      // Gives the read time to be pending, so that close() has something to wake.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      c.close();
    });
    auto end = co_await c.read();
    // The join comes before CO_ASSERT, which may leave the coroutine while the thread still exists
    // and refers to c.
    stopper.join();
    CO_ASSERT(end);
    EXPECT_FALSE(*end);
    EXPECT_FALSE(co_await c.send_text("late"));
  });
}

TEST_F(WsClientTest, DroppedConnectionIsTheEnd) {
  fake.set_eventsub_welcome(false);
  with_client(fake.eventsub_url(), {}, [&](WsClient& c) -> asio::awaitable<void> {
    fake.eventsub_drop();
    auto end = co_await c.read();
    CO_ASSERT(end);
    // A connection lost without a close frame gives no close frame to the caller either, just the
    // end, and not an error.
    EXPECT_FALSE(*end);
  });
}

TEST(WsConnect, RefusesPlainAndFailsClosedPorts) {
  auto open = [](std::string url) {
    auto body = [&]() -> asio::awaitable<Result<std::shared_ptr<WsClient>>> { co_return co_await connect_wss(url); };
    return run_task(body());
  };
  auto plain = open("ws://127.0.0.1:1/ws");
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("wss://"), std::string::npos) << plain.error();
  auto refused = open("wss://127.0.0.1:1/ws?secret=1");
  ASSERT_FALSE(refused);
  // Error texts may end up in logs, so the query of the URL must not appear in them.
  EXPECT_EQ(refused.error().find("secret"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace wavelark::net

/*
 * Checks a line-based TLS stream against the fake's IRC port: lines in both directions, the limits
 * on them, the ways a stream ends and the stage at which a connect fails. read_line has three
 * outcomes: an error, a success holding a line, and a success holding nothing once the stream has
 * ended. That is why tests check both levels and dereference twice. Most tests go through
 * with_stream, which opens the stream and uses it inside a single run_task call.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_twitch.hpp"
#include "net/tls_line_stream.hpp"
#include "run_task.hpp"
#include "tls_test_server.hpp"

namespace wavelark::net {
namespace {

namespace asio = boost::asio;
using fakes::FakeTwitch;
using fakes::run_task;

class LineStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.start(); }

  std::shared_ptr<LineStream> connect(LineStreamOptions options = {}) {
    auto body = [&]() -> asio::awaitable<std::expected<std::shared_ptr<LineStream>, ConnectError>> {
      co_return co_await connect_tls_lines("127.0.0.1", fake.irc_port(), options);
    };
    auto s = run_task(body());
    EXPECT_TRUE(s) << s.error().text;
    return s.value_or(nullptr);
  }

  FakeTwitch fake;
};

// Runs one coroutine that uses an already open stream (the stream lives on a previous io_context's
// strand no longer; each run gets its own context, so open and use within one run).
template <class F>
auto with_stream(FakeTwitch& fake, LineStreamOptions options, F f) {
  // The lambda is kept in a named local because its coroutine reads the captures through the
  // closure, which must live until run_task returns.
  auto body = [&]() -> asio::awaitable<void> {
    auto s = co_await connect_tls_lines("127.0.0.1", fake.irc_port(), options);
    // The ASSERT macros of googletest use a plain return, which a coroutine may not contain, hence
    // CO_ASSERT in coroutine bodies.
    CO_ASSERT(s);
    // The first dereference opens the result, the second the shared_ptr. The reference given to f
    // holds only until this body ends, so f must not keep it.
    co_await f(**s);
  };
  run_task(body());
}

TEST_F(LineStreamTest, WritesAndReadsLines) {
  with_stream(fake, {}, [&](LineStream& s) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await s.write_line("CAP REQ :twitch.tv/tags twitch.tv/commands"));
    EXPECT_TRUE(co_await s.write_line("NICK wavebot"));
    auto ack = co_await s.read_line();
    CO_ASSERT(ack && *ack);
    EXPECT_EQ(**ack, ":tmi.twitch.tv CAP * ACK :twitch.tv/tags twitch.tv/commands");
    auto welcome = co_await s.read_line();
    CO_ASSERT(welcome && *welcome);
    EXPECT_EQ(**welcome, ":tmi.twitch.tv 001 wavebot :Welcome, GLHF!");
    // Sent as it is, this would reach the server as two commands, PRIVMSG and QUIT. write_line
    // must refuse the whole text, and the list checked below shows that no part of it arrived.
    auto refused = co_await s.write_line("PRIVMSG #c :a\r\nQUIT");
    EXPECT_FALSE(refused);
  });
  // A finished write does not mean that the fake has already recorded the line, so wait for both
  // before comparing.
  ASSERT_TRUE(fake.wait_until([&] { return fake.irc_received().size() >= 2; }));
  EXPECT_EQ(fake.irc_received(),
            (std::vector<std::string>{"CAP REQ :twitch.tv/tags twitch.tv/commands", "NICK wavebot"}));
}

TEST_F(LineStreamTest, RefusesOverlongAndInvalidLines) {
  fake.set_irc_login(fakes::IrcLogin::silent);
  LineStreamOptions small;
  small.max_line_bytes = 1024;
  with_stream(fake, small, [&](LineStream& s) -> asio::awaitable<void> {
    fake.irc_send(std::string(1024, 'a'));  // exactly the cap: fine
    auto ok = co_await s.read_line();
    CO_ASSERT(ok && *ok);
    EXPECT_EQ((*ok)->size(), 1024u);
    // 5000 bytes against a cap of 1024 give an error, not a line cut to fit.
    fake.irc_send(std::string(5000, 'b'));
    auto long_line = co_await s.read_line();
    CO_ASSERT(!(long_line));
    EXPECT_NE(long_line.error().find("longer than 1024"), std::string::npos) << long_line.error();
  });
  with_stream(fake, {}, [&](LineStream& s) -> asio::awaitable<void> {
    // C3 opens a two-byte sequence and needs a byte from 80 to BF next; 28 is a plain '(', so the
    // line is not valid UTF-8 and the read fails.
    fake.irc_send("PRIVMSG #c :\xC3\x28");
    auto bad = co_await s.read_line();
    EXPECT_FALSE(bad);
  });
}

TEST_F(LineStreamTest, ServerCloseIsTheEndOfTheStream) {
  fake.set_irc_login(fakes::IrcLogin::reject);
  with_stream(fake, {}, [&](LineStream& s) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await s.write_line("PASS oauth:x"));
    EXPECT_TRUE(co_await s.write_line("NICK wavebot"));
    auto notice = co_await s.read_line();
    CO_ASSERT(notice && *notice);
    EXPECT_EQ(**notice, ":tmi.twitch.tv NOTICE * :Login authentication failed");
    auto end = co_await s.read_line();
    CO_ASSERT(end);
    // A close by the server is a success without a line, which lets a caller tell it from a failed
    // read.
    EXPECT_FALSE(*end);
  });
}

TEST_F(LineStreamTest, ALastLineWithoutLineFeedIsStillALine) {
  fake.set_irc_login(fakes::IrcLogin::silent);
  with_stream(fake, {}, [&](LineStream& s) -> asio::awaitable<void> {
    // The second line has no CR LF before the close. What is left in the buffer must come out as a
    // line first, and only the read after it reports the end.
    fake.irc_send_and_close("PING :one\r\nPRIVMSG #c :bye for now");
    auto first = co_await s.read_line();
    CO_ASSERT(first && *first);
    EXPECT_EQ(**first, "PING :one");
    auto last = co_await s.read_line();
    CO_ASSERT(last && *last);
    EXPECT_EQ(**last, "PRIVMSG #c :bye for now");
    auto end = co_await s.read_line();
    CO_ASSERT(end);
    EXPECT_FALSE(*end);
  });
}

TEST_F(LineStreamTest, CloseFromAnotherThreadEndsAPendingRead) {
  fake.set_irc_login(fakes::IrcLogin::silent);
  with_stream(fake, {}, [&](LineStream& s) -> asio::awaitable<void> {
    std::thread stopper([&s] {
      // Gives read_line time to be waiting before the close comes from the other thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      s.close();
    });
    auto end = co_await s.read_line();
    // Joined before CO_ASSERT can leave the coroutine: destroying a thread that is still joinable
    // ends the process, and the thread uses s.
    stopper.join();
    CO_ASSERT(end);
    EXPECT_FALSE(*end);
    EXPECT_FALSE(co_await s.write_line("PRIVMSG #c :late"));
  });
}

TEST(LineStreamConnect, ReportsTheFailingStage) {
  const auto& ca = fakes::TestCa::shared();
  ca.trust();
  // Issued by the trusted CA but for another name, so TCP connects and the failure falls in the
  // handshake stage.
  test_support::SilentServer wrong_name(ca.issue("elsewhere", {"DNS:elsewhere.test"}));
  auto connect = [](std::string host, unsigned short port) {
    auto body = [&]() -> asio::awaitable<std::expected<std::shared_ptr<LineStream>, ConnectError>> {
      co_return co_await connect_tls_lines(host, port);
    };
    return run_task(body());
  };
  auto handshake = connect("127.0.0.1", wrong_name.port());
  ASSERT_FALSE(handshake);
  EXPECT_EQ(handshake.error().stage, ConnectError::Stage::handshake);
  EXPECT_NE(handshake.error().text.find("certificate verify failed"), std::string::npos) << handshake.error().text;

  asio::io_context io;
  asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
  unsigned short port = closed.local_endpoint().port();
  // Port 0 made the system pick a free port; closing the acceptor leaves its number with nobody
  // listening, so the connect itself is refused.
  closed.close();
  auto refused = connect("127.0.0.1", port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, ConnectError::Stage::connect);
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(valid_utf8("plain"));
  // A two-byte sequence (C3 B1, U+00F1) and a four-byte one (F0 9F 98 80, U+1F600).
  EXPECT_TRUE(valid_utf8("Espa\xC3\xB1ol \xF0\x9F\x98\x80"));
  EXPECT_FALSE(valid_utf8("\xC3"));              // cut short
  // Would decode to 2F, a '/', which fits in one byte; accepting it would give the same character
  // two spellings.
  EXPECT_FALSE(valid_utf8("\xC0\xAF"));          // overlong
  // Would decode to U+D800, the first of the surrogates, which are reserved for UTF-16.
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));      // surrogate
  // Would decode to U+110000, one past the last code point.
  EXPECT_FALSE(valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
}  // namespace wavelark::net

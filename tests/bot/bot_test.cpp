// The running bot against the fake Twitch over TLS: start, login lines, chat in and replies out, channel
// events, pacing, every way a connection ends, and stop / restart. Timings are scaled down through the
// chat options; nothing waits real minutes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bot/bot.hpp"
#include "bot/scheduler.hpp"
#include "core/data_dir.hpp"
#include "db/change_stamp.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "db/storage.hpp"
#include "fake_twitch.hpp"
#include "net/http_client.hpp"
#include "platform/secret_store.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "twitch/support.hpp"

namespace wavelark::twitch {
using namespace wavelark::bot;
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The lines of a capture file, without comments.
std::vector<std::string> capture(const std::string& file) {
  std::vector<std::string> out;
  std::istringstream in(fake::testdata(file));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The first captured line holding `needle`.
std::string captured(const std::string& file, const std::string& needle) {
  for (auto& line : capture(file))
    if (line.find(needle) != std::string::npos) return line;
  ADD_FAILURE() << needle << " not in " << file;
  return {};
}

// The same line saying `text` instead.
std::string saying(std::string line, const std::string& text) {
  const auto at = line.find(" PRIVMSG #");
  const auto colon = line.find(" :", at);
  return line.substr(0, colon + 2) + text;
}

// A port on which nothing listens.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Accepts one TCP connection and never answers, so a TLS handshake hangs until the client gives up;
// `accepted` turns true with the connection, `closed` once the client has dropped it.
struct BlackHole {
  BlackHole() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread = std::thread([this] {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      accepted = true;
      char buf[4096];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      ::close(fd);
      closed = true;
    });
  }
  ~BlackHole() {
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    thread.join();
  }
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> accepted{false};
  std::atomic<bool> closed{false};
  std::thread thread;
};

class BotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    twitch.start();
    auto conn = db::Connection::open(":memory:");
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::migrate(*conn));
    app.register_state(std::make_shared<core::AppState>(std::move(*conn), nullptr, nullptr));
    const auto issued = twitch.issue_tokens("twitchdev");
    token = issued.access_token;
    ASSERT_TRUE(auth::store_tokens(*keychain, {issued.access_token, issued.refresh_token}));
    set("client_id", "client-1");
    set("channel", "PajLada");
    set("bot_login", "WaveBot");
  }

  void TearDown() override {
    control_disconnect_bot(app);
    runtime.stop();
  }

  void set(const char* key, const std::string& value) {
    auto db = state().db.lock();
    ASSERT_TRUE(db::set_setting(*db, key, value));
  }
  core::AppState& state() { return *app.state(); }
  core::RuntimeStatus status() { return *state().status.lock(); }
  std::optional<core::ChatSender> chat_tx() { return *state().chat_tx.lock(); }

  BotContext context() {
    const auto e = twitch.endpoints();
    BotContext c;
    c.auth = AuthContext{
        .http = net::make_https_client(), .secrets = keychain, .endpoints = e, .bot_refresh = gate, .now = [this] {
          return std::chrono::steady_clock::time_point{} + 1h + clock.load();
        }};
    c.chat.host = "127.0.0.1";
    c.chat.port = twitch.irc_port();
    c.chat.connect_timeout = 5s;
    c.chat.rate_limit = c.chat.rate_limit_privileged = 1000;
    c.chat.min_gap = c.chat.min_gap_privileged = 0ms;
    c.ads.eventsub_url = e.eventsub_url;
    // These tests count the start's and the chat task's own reports; the ad-break task, which reports
    // through the same status, runs in BotTest.TheAdBreakTaskRunsWithEachStart.
    c.start_ad_break_task = [this](core::App&, eventsub::AdsContext, std::string, std::string,
                                   core::StopReceiver stop) {
      std::lock_guard lock(ad_mu);
      ad_stop = std::move(stop);
    };
    return c;
  }

  // Whether the last start's ad-break task has been told to stop.
  bool ad_task_stopped() {
    std::lock_guard lock(ad_mu);
    return ad_stop && ad_stop->should_stop();
  }

  // The scheduler's live check with the start's token loader, run once.
  void live_check(const BotContext& c) {
    SchedulerContext sc;
    sc.load_token = [auth = c.auth](std::string client_id) { return auth::load_access_token(auth, client_id); };
    sc.helix_url = twitch.helix_url();
    sc.http = c.auth.http;
    fake::run(check_live_status(app, sc));
  }
  std::size_t asked(const char* path) { return twitch.requests(path).size(); }

  Status start(BotContext c) { return fake::run(start_bot_connection(app, std::move(c))); }
  Status start() { return start(context()); }

  // Lines the bot sent that begin with `prefix`, over every connection so far.
  std::vector<std::string> sent(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : twitch.irc_received())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  bool wait_sent(const std::string& prefix, std::size_t n) {
    return twitch.wait_until([&] { return sent(prefix).size() >= n; });
  }
  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    for (auto& p : shell.payloads(name)) out.push_back(json::parse(p));
    return out;
  }

  fakes::FakeTwitch twitch;
  test_support::RecordingShell shell;
  net::Runtime runtime{2};
  core::App app{shell, runtime};
  std::shared_ptr<platform::MemorySecretStore> keychain = std::make_shared<platform::MemorySecretStore>();
  std::string token;
  // The application's one refresh gate, and the clock its hold-offs are timed with (moved by the tests).
  std::shared_ptr<RefreshGate> gate = std::make_shared<RefreshGate>();
  std::atomic<std::chrono::seconds> clock{0s};
  std::mutex ad_mu;
  std::optional<core::StopReceiver> ad_stop;
};

TEST_F(BotTest, LogsInJoinsAndAnswersPings) {
  ASSERT_TRUE(start());
  // The start's own report: running, with the channel and the login as stored.
  auto reports = events("status-changed");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["connected"], true);
  EXPECT_EQ(reports[0]["connecting"], false);
  EXPECT_EQ(reports[0]["channel"], "PajLada");
  EXPECT_EQ(reports[0]["botLogin"], "WaveBot");
  EXPECT_TRUE(reports[0]["lastError"].is_null());
  EXPECT_TRUE(chat_tx());

  ASSERT_TRUE(wait_sent("JOIN", 1));
  EXPECT_THAT(twitch.irc_received(), ElementsAre("CAP REQ :twitch.tv/tags twitch.tv/commands", "PASS oauth:" + token,
                                                 "NICK wavebot", "JOIN #pajlada"));
  // Notices after the welcome (a ban elsewhere, a room mode) are not a refused login.
  for (const auto& notice : capture("irc-roomstate-userstate-notice.txt"))
    if (notice.find(" NOTICE #") != std::string::npos) twitch.irc_send(notice);
  twitch.irc_ping();
  twitch.irc_send(":tmi.twitch.tv PING test :abc def");
  ASSERT_TRUE(wait_sent("PONG", 2));
  EXPECT_THAT(sent("PONG"), ElementsAre("PONG :tmi.twitch.tv", "PONG test :abc def"));
  EXPECT_TRUE(status().connected);
  EXPECT_TRUE(shell.payloads("bot-error").empty());
}

TEST_F(BotTest, EveryEndOfTheConnectionSaysWhy) {
  struct Case {
    std::string name;
    std::function<void(BotContext&)> before;  // before the start
    std::function<void()> after_join;         // once the bot has joined (none: do not wait for the join)
    std::string error;                        // expected lastError; a trailing "*" matches a prefix
  };
  // A lost connection is not an end: the bot connects again (chat_reconnect_test).
  const Case cases[] = {
      {"refused login", [&](BotContext&) { twitch.set_irc_login(fakes::IrcLogin::reject); }, nullptr,
       "Twitch refused the chat login: Login authentication failed"},
      {"no chat server", [&](BotContext& c) { c.chat.port = closed_port(); }, nullptr, "IRC connect failed: *"},
  };
  std::size_t errors = 0, reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    twitch.set_irc_login(fakes::IrcLogin::accept);
    auto ctx = context();
    if (c.before) c.before(ctx);
    const auto connections = twitch.irc_connections();
    ASSERT_TRUE(start(std::move(ctx)));
    ++reports;
    if (c.after_join) {
      // Every connection so far has joined, this one included (an earlier one's last lines may still be
      // on their way to the fake).
      ASSERT_TRUE(twitch.wait_until([&] {
        const auto n = static_cast<std::size_t>(twitch.irc_connections());
        return n > static_cast<std::size_t>(connections) && sent("JOIN").size() >= n;
      }));
      c.after_join();
    }
    ASSERT_TRUE(shell.wait_for("bot-error", ++errors));
    ASSERT_TRUE(shell.wait_for("status-changed", ++reports));
    const auto error = events("bot-error").back().get<std::string>();
    if (c.error.ends_with("*"))
      EXPECT_THAT(error, StartsWith(c.error.substr(0, c.error.size() - 1)));
    else
      EXPECT_EQ(error, c.error);
    const auto last = events("status-changed").back();
    EXPECT_EQ(last["connected"], false);
    EXPECT_EQ(last["lastError"], error);
    // The stop reaches the ad-break task as the chat task ends, which may be just after the report.
    EXPECT_TRUE(twitch.wait_until([&] { return ad_task_stopped(); }))
        << "the ad-break task and its poller end with the bot";
    // Producers now take their "not connected" road instead of queueing lines nobody sends.
    EXPECT_FALSE(chat_tx());
  }
}

TEST_F(BotTest, AnswersACapturedChatCommandWithPerConnectionCooldowns) {
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db::upsert_command(*db, {.name = "hello",
                                         .response = "Hi ${user}, welcome to ${channel}",
                                         .enabled = true,
                                         .permission = "everyone",
                                         .global_cooldown = 100}));
    ASSERT_TRUE(db::upsert_command(*db, {.name = "other", .response = "other for ${login}", .enabled = true}));
  }
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_sent("JOIN", 1));
  const std::string line = captured("irc-privmsg.txt", "display-name=JuN1oRRRR");
  const std::string untagged = captured("irc-privmsg.txt", "@tmi-sent-ts=1726764056444 :jammehcow");

  twitch.irc_send(saying(line, "!hello"));
  twitch.irc_send(saying(line, "!hello"));      // within the global cooldown: no answer
  twitch.irc_send(saying(untagged, "!other"));  // no user id: ignored altogether
  twitch.irc_send(saying(line, "!other"));
  ASSERT_TRUE(wait_sent("PRIVMSG", 2));
  EXPECT_THAT(sent("PRIVMSG"), ElementsAre("PRIVMSG #pajlada :Hi JuN1oRRRR, welcome to PajLada",
                                           "PRIVMSG #pajlada :other for jun1orrrr"));
  EXPECT_EQ(status().chat_lines, 3u);
  auto shown = events("chat-message");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].dump(), R"({"message":"!hello","user":"JuN1oRRRR"})");
  EXPECT_EQ(events("status-changed").size(), 1u) << "counting chat lines emits nothing";

  // A new connection starts with empty cooldowns.
  control_disconnect_bot(app);
  ASSERT_TRUE(shell.wait_for("status-changed", 3));
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_sent("JOIN", 2));
  twitch.irc_send(saying(line, "!hello"));
  ASSERT_TRUE(wait_sent("PRIVMSG", 3));
  EXPECT_EQ(sent("PRIVMSG").back(), "PRIVMSG #pajlada :Hi JuN1oRRRR, welcome to PajLada");
}

// A lone line that changes nothing leaves the database as it was: no commit moves its change stamp, so
// what the engine derives from the tables (the command index, the open giveaway) is not rebuilt for
// every message.
TEST_F(BotTest, ALoneCommandIsAnsweredWithoutTouchingTheDatabase) {
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db::upsert_command(*db, {.name = "other", .response = "other for ${login}", .enabled = true}));
  }
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_sent("JOIN", 1));
  const std::string line = saying(captured("irc-privmsg.txt", "display-name=JuN1oRRRR"), "!other");
  twitch.irc_send(line);
  ASSERT_TRUE(wait_sent("PRIVMSG", 1));
  const auto before = db::change_stamp(*state().db.lock());
  twitch.irc_send(line);
  ASSERT_TRUE(wait_sent("PRIVMSG", 2));
  EXPECT_EQ(db::change_stamp(*state().db.lock()), before);
}

TEST_F(BotTest, CapturedChannelEventsAndCheersFireTheirAutomations) {
  {
    auto db = state().db.lock();
    for (auto [trigger, payload] :
         {std::pair{"subscribe", "sub: ${user}"}, {"raid", "raid: ${user}"}, {"cheer", "cheer: ${user}"}})
      ASSERT_TRUE(db::upsert_automation(*db, {.name = std::string("on ") + trigger,
                                              .trigger_type = trigger,
                                              .action_type = "chat",
                                              .action_payload = payload,
                                              .enabled = true}));
  }
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_sent("JOIN", 1));
  // The captures come from several channels; Twitch gives the bot only the lines of the channel it joined.
  auto in_our_channel = [](std::string line) {
    const auto at = line.find(" USERNOTICE #");
    if (at == std::string::npos) return line;
    const auto from = at + std::string_view(" USERNOTICE ").size();
    return line.replace(from, line.find(' ', from) - from, "#pajlada");
  };
  for (const char* id : {"msg-id=sub;", "msg-id=resub;", "msg-id=subgift;"})
    twitch.irc_send(in_our_channel(captured("irc-usernotice-sub.txt", id)));
  twitch.irc_send(in_our_channel(captured("irc-usernotice-raid.txt", "msg-id=raid;")));
  twitch.irc_send(captured("irc-privmsg-cheer.txt", "bits=1;"));
  ASSERT_TRUE(wait_sent("PRIVMSG", 5));
  EXPECT_THAT(sent("PRIVMSG"), ElementsAre("PRIVMSG #pajlada :sub: fallenseraphhh", "PRIVMSG #pajlada :sub: Gutrin",
                                           "PRIVMSG #pajlada :sub: AdamAtReflectStudios",
                                           "PRIVMSG #pajlada :raid: iamelisabete", "PRIVMSG #pajlada :cheer: TETYYS"));
  // Only the cheer is a chat message.
  EXPECT_EQ(status().chat_lines, 1u);
}

TEST_F(BotTest, OutgoingLinesAreCleanedSplitAndPacedInOrder) {
  // One line per minute for a plain bot, hardly a limit for a moderator.
  auto ctx = context();
  ctx.chat.rate_window = 60s;
  ctx.chat.rate_limit = 3;
  ctx.chat.rate_limit_privileged = 1000;
  ASSERT_TRUE(start(ctx));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  auto tx = chat_tx();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->send({"first"}));
  ASSERT_TRUE(tx->send({"second"}));
  ASSERT_TRUE(wait_sent("PRIVMSG", 1));
  std::this_thread::sleep_for(300ms);
  EXPECT_THAT(sent("PRIVMSG"), ElementsAre("PRIVMSG #pajlada :first"));

  // As a moderator the bot may say more; its USERSTATE after the join tells it so. The blank line is not
  // sent, the long one goes in two messages.
  control_disconnect_bot(app);
  ASSERT_TRUE(shell.wait_for("status-changed", 3));
  twitch.set_irc_bot_badges("moderator/1");
  ASSERT_TRUE(start(ctx));
  tx = chat_tx();
  for (const auto& text : {std::string("hi\r\nJOIN #other"), std::string(600, 'x'), std::string("   "),
                           std::string("m1"), std::string("m2")})
    ASSERT_TRUE(tx->send({text}));
  ASSERT_TRUE(wait_sent("PRIVMSG", 1 + 5));
  auto lines = sent("PRIVMSG");
  std::vector<std::string> moderated(lines.begin() + 1, lines.end());
  EXPECT_THAT(moderated, ElementsAre("PRIVMSG #pajlada :hi  JOIN #other", "PRIVMSG #pajlada :" + std::string(500, 'x'),
                                     "PRIVMSG #pajlada :" + std::string(100, 'x'), "PRIVMSG #pajlada :m1",
                                     "PRIVMSG #pajlada :m2"));
  EXPECT_EQ(sent("JOIN").size(), 2u);
}

TEST_F(BotTest, DisconnectEndsTheTaskAndLeavesNoQueue) {
  // Two starts at once: one bot.
  boost::asio::io_context io;
  std::vector<Status> results;
  for (int i = 0; i < 2; ++i) {
    auto one = [&]() -> boost::asio::awaitable<void> {
      results.push_back(co_await start_bot_connection(app, context()));
    };
    boost::asio::co_spawn(io, one, boost::asio::detached);
  }
  io.run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0] && results[1]);
  ASSERT_TRUE(wait_sent("JOIN", 1));
  EXPECT_EQ(shell.payloads("status-changed").size(), 1u);
  // A start while running changes nothing.
  EXPECT_TRUE(start());
  EXPECT_EQ(shell.payloads("status-changed").size(), 1u);

  auto old_sender = chat_tx();
  control_disconnect_bot(app);
  // At once: stopped, and no queue for producers.
  auto reports = events("status-changed");
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[1]["connected"], false);
  EXPECT_FALSE(chat_tx());
  // Then the chat task reports its end, without an error.
  ASSERT_TRUE(shell.wait_for("status-changed", 3));
  EXPECT_TRUE(events("bot-error").empty());
  EXPECT_FALSE(status().last_error);
  auto late = old_sender->send({"anyone there?"});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "channel closed");
  EXPECT_EQ(twitch.irc_connections(), 1);

  // Disconnecting with nothing running still reports the status.
  control_disconnect_bot(app);
  EXPECT_EQ(shell.payloads("status-changed").size(), 4u);
}

TEST_F(BotTest, AnOldTaskNeverStopsANewerStart) {
  // The first start's chat task hangs in its TLS handshake and ends only after the second start runs.
  BlackHole hole;
  auto slow = context();
  slow.chat.port = hole.port;
  slow.chat.connect_timeout = 1500ms;
  ASSERT_TRUE(start(slow));
  ASSERT_TRUE(twitch.wait_until([&] { return hole.accepted.load(); }));
  control_disconnect_bot(app);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_sent("JOIN", 1));
  const auto reports = shell.payloads("status-changed").size();
  ASSERT_TRUE(twitch.wait_until([&] { return hole.closed.load(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shell.payloads("status-changed").size(), reports);
  EXPECT_TRUE(status().connected);
  EXPECT_TRUE(chat_tx());
  EXPECT_TRUE(events("bot-error").empty());
}

TEST_F(BotTest, AStopDuringTheTokenLoadStopsTheStart) {
  twitch.push_reply("GET", "/oauth2/validate",
                    {.status = 200, .body = fake::testdata("oauth-validate.json"), .delay = 500ms});
  auto pending = std::async(std::launch::async, [&] { return start(); });
  ASSERT_TRUE(twitch.wait_until([&] { return !twitch.requests("/oauth2/validate").empty(); }));
  control_disconnect_bot(app);
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kStartStopped);
  EXPECT_FALSE(status().connected);
  EXPECT_FALSE(status().connecting);
  EXPECT_FALSE(chat_tx());
  EXPECT_EQ(twitch.irc_connections(), 0);
}

TEST_F(BotTest, AFailedStartLeavesTheBotStoppedAndSaysWhy) {
  struct Case {
    const char* key;
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"client_id", "", std::string(kConnectFirst)},
      {"channel", "", std::string(kConnectFirst)},
      {"channel", "#pajlada",
       "The channel “#pajlada” is not a Twitch name: use 1 to 25 letters, digits or underscores."},
      {"bot_login", "wave bot",
       "The bot login “wave bot” is not a Twitch name: use 1 to 25 letters, digits or underscores."},
      {"bot_login", "", std::string(auth::kNotLoggedIn)},  // with an empty keychain, below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    set("client_id", "client-1");
    set("channel", "pajlada");
    set("bot_login", "wavebot");
    set(c.key, c.value);
    if (c.error == auth::kNotLoggedIn) (void)auth::clear_tokens(*keychain);
    state().status.lock()->last_error = "from before";
    const auto reports = events("status-changed").size();
    const auto result = start();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(status().connecting);
    EXPECT_FALSE(status().connected);
    // The start-up's auto-connect has nobody to answer: the reason is the status's, for the window.
    EXPECT_EQ(status().last_error, c.error);
    ASSERT_EQ(events("status-changed").size(), reports + 1);
    EXPECT_EQ(events("status-changed").back()["lastError"], c.error);
  }
  EXPECT_TRUE(shell.payloads("bot-error").empty());
  EXPECT_EQ(twitch.irc_connections(), 0);
}

TEST_F(BotTest, AKeychainThatDoesNotAnswerEndsTheStartWithTheReason) {
  // The keychain stands behind an unlock prompt nobody answers until the test ends.
  struct Stuck final : platform::SecretStore {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Result<std::optional<std::string>> read(std::string_view) override {
      released.wait();
      return std::optional<std::string>{};
    }
    Status write(std::string_view, std::string_view) override { return {}; }
    Status remove(std::string_view) override { return {}; }
  };
  auto stuck = std::make_shared<Stuck>();
  auto c = context();
  c.auth.secrets = platform::with_time_limit(stuck, 50ms);
  auto started = start(std::move(c));
  stuck->release.set_value();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), platform::keychain_timeout_text(50ms));
  EXPECT_FALSE(status().connecting) << "a start that gave up must not leave the bot \"connecting\"";
  EXPECT_FALSE(status().connected);
  // So "Connect" really connects next time.
  ASSERT_TRUE(start());
  EXPECT_TRUE(status().connected);
}

TEST_F(BotTest, TheAdBreakTaskRunsWithEachStart) {
  // The bot signed in as the streamer, so its own token reads the channel's ad breaks.
  set("channel", "twitchdev");
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db::upsert_automation(*db, {.name = "ads on",
                                            .trigger_type = "ad_start",
                                            .action_type = "chat",
                                            .action_payload = "Ad break, ${user}!",
                                            .enabled = true}));
    ASSERT_TRUE(db::upsert_automation(*db, {.name = "ads off",
                                            .trigger_type = "ad_end",
                                            .action_type = "chat",
                                            .action_payload = "Back from ads",
                                            .enabled = true}));
  }
  auto ctx = context();
  ctx.start_ad_break_task = nullptr;
  ctx.ads.pace.second = 20ms;                    // a 30-second break lasts 0.6 s
  twitch.set_eventsub_keepalive_interval(60ms);  // within the keepalive deadline at that pace
  twitch.set_eventsub_keepalive_seconds(600);    // and a deadline no stalled thread reaches
  ASSERT_TRUE(start(ctx));
  ASSERT_TRUE(twitch.wait_until([&] { return status().ads_listening; }));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  twitch.eventsub_send_ad_break("141981764", 30);
  ASSERT_TRUE(wait_sent("PRIVMSG", 2));
  EXPECT_THAT(sent("PRIVMSG"),
              ElementsAre("PRIVMSG #twitchdev :Ad break, Cool_User!", "PRIVMSG #twitchdev :Back from ads"));

  // A disconnect ends the task, which reports its own end.
  control_disconnect_bot(app);
  ASSERT_TRUE(twitch.wait_until([&] { return !status().ads_listening && twitch.eventsub_open_connections() == 0; }));

  // Disconnect and connect in one go: the first start's late end report leaves the second start's status alone.
  ASSERT_TRUE(start(ctx));
  ASSERT_TRUE(twitch.wait_until([&] { return status().ads_listening; }));
  control_disconnect_bot(app);
  ASSERT_TRUE(start(ctx));
  ASSERT_TRUE(twitch.wait_until([&] { return twitch.eventsub_subscriptions().size() == 3 && status().ads_listening; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(status().ads_listening);
  EXPECT_EQ(status().ads_error.value_or("none"), "none");
  EXPECT_EQ(twitch.eventsub_open_connections(), 1);
}

// The streamer disconnected the app on Twitch (or changed the password): every token is revoked while chat
// stays open. The first task that needs a new token learns it from Twitch's answers, and the bot with all
// its tasks stops, says why, forgets the dead tokens and asks Twitch nothing more.
TEST_F(BotTest, ARevokedSessionEndsTheBotAndEveryTaskThatUsesIt) {
  auto ctx = context();
  ASSERT_TRUE(start(ctx));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  twitch.revoke_account("twitchdev");
  twitch.clear_requests();

  live_check(ctx);
  EXPECT_EQ(asked("/oauth2/validate"), 1u);
  EXPECT_EQ(asked("/oauth2/token"), 1u);
  EXPECT_FALSE(status().connected);
  EXPECT_FALSE(status().reconnecting);
  EXPECT_EQ(status().last_error, auth::kSessionEnded);
  EXPECT_THAT(shell.payloads("bot-error"), ElementsAre(json(std::string(auth::kSessionEnded)).dump()));
  EXPECT_TRUE(ad_task_stopped());
  EXPECT_FALSE(chat_tx());
  EXPECT_EQ(keychain->peek(auth::kAccessTokenAccount), std::nullopt);
  EXPECT_EQ(keychain->peek(auth::kRefreshTokenAccount), std::nullopt);
  // The chat task ends too, and its end report keeps the reason.
  ASSERT_TRUE(shell.wait_for("status-changed", 3));
  EXPECT_EQ(events("status-changed").back()["lastError"], auth::kSessionEnded);

  // From now on nothing asks Twitch with the dead tokens, however often it runs.
  for (int i = 0; i < 5; ++i) {
    clock.store(clock.load() + 60s);
    live_check(ctx);
    EXPECT_FALSE(fake::run(auth::load_access_token(ctx.auth, "client-1")));
  }
  EXPECT_EQ(asked("/oauth2/validate"), 1u);
  EXPECT_EQ(asked("/oauth2/token"), 1u);
  EXPECT_TRUE(twitch.requests("/helix/streams").empty());

  // The same revocation met by the start (the auto-connect at start-up): stopped, said, forgotten.
  const auto issued = twitch.issue_tokens("twitchdev");
  ASSERT_TRUE(auth::store_tokens(*keychain, {issued.access_token, issued.refresh_token}));
  twitch.revoke_account("twitchdev");
  const auto started = start(ctx);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), auth::kSessionEnded);
  EXPECT_EQ(status().last_error, auth::kSessionEnded);
  EXPECT_EQ(keychain->peek(auth::kAccessTokenAccount), std::nullopt);
  EXPECT_EQ(twitch.irc_connections(), 1);
}

// Twitch busy (503) or rate-limiting (429) while the token needs renewing: the session stays, the bot shows
// the reconnecting pill with the reason, every task waits out one shared, growing pause, and the bot comes
// back by itself once Twitch answers, at the start as mid-stream.
TEST_F(BotTest, APassingOutageKeepsTheSessionAndTheBotComesBackByItself) {
  auto ctx = context();
  ctx.chat.reconnect_first = 10ms;
  ctx.chat.reconnect_longest = 50ms;
  const std::string busy = auth::renew_delayed_text("Twitch answered 503");

  // At the start: the token expired and the refresh is answered 503 once.
  twitch.expire_access_token(token);
  twitch.push_outage("POST", "/oauth2/token", 503);
  ASSERT_TRUE(start(ctx));
  EXPECT_TRUE(status().connected);
  EXPECT_TRUE(status().reconnecting);
  EXPECT_EQ(status().last_error, busy);
  std::this_thread::sleep_for(200ms);  // the chat task tries again and again meanwhile
  EXPECT_EQ(asked("/oauth2/validate"), 1u);
  EXPECT_EQ(asked("/oauth2/token"), 1u);
  EXPECT_EQ(twitch.irc_connections(), 0);
  clock.store(5s);  // the hold-off is over
  ASSERT_TRUE(wait_sent("JOIN", 1));
  ASSERT_TRUE(twitch.wait_until([&] { return !status().reconnecting && !status().last_error; }));
  EXPECT_EQ(asked("/oauth2/validate"), 2u);
  EXPECT_EQ(asked("/oauth2/token"), 2u);
  ASSERT_TRUE(keychain->peek(auth::kAccessTokenAccount));

  // Mid-stream: the token expires again, and its refresh meets a 503 and a 429 before Twitch is back.
  twitch.expire_access_token(*keychain->peek(auth::kAccessTokenAccount));
  twitch.push_outage("POST", "/oauth2/token", 503);
  twitch.push_outage("POST", "/oauth2/token", 429);
  twitch.clear_requests();
  struct Step {
    std::chrono::seconds at;  // on the hold-off clock
    std::size_t validate, refresh;
    std::optional<std::string> last_error;
  };
  const Step steps[] = {
      {6s, 1, 1, busy},                                              // held for 5 s
      {10s, 1, 1, busy},                                             // held: not asked
      {11s, 2, 2, auth::renew_delayed_text("Twitch answered 429")},  // held for 10 s
      {20s, 2, 2, auth::renew_delayed_text("Twitch answered 429")},
      {21s, 3, 3, std::nullopt},  // back
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    clock.store(step.at);
    live_check(ctx);
    EXPECT_EQ(asked("/oauth2/validate"), step.validate);
    EXPECT_EQ(asked("/oauth2/token"), step.refresh);
    EXPECT_EQ(status().last_error, step.last_error);
    EXPECT_EQ(status().reconnecting, step.last_error.has_value());
    EXPECT_TRUE(status().connected);
  }
  EXPECT_EQ(asked("/helix/streams"), 1u);
  EXPECT_EQ(twitch.irc_connections(), 1) << "chat never dropped";
  EXPECT_FALSE(ad_task_stopped());
  EXPECT_TRUE(shell.payloads("bot-error").empty());
}

}  // namespace
}  // namespace wavelark::twitch

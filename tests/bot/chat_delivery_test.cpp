// What reaches the channel when chat is busy or the connection drops, against the fake Twitch: the
// streamer's announcement ahead of waiting confirmations, stale answers dropped and counted, a long
// announcement in several messages, the bot getting a lost connection back with the lines that waited,
// and the ends that must not be retried. Nothing here depends on how fast the machine is: lines are
// held back by keeping the bot from joining until the test says so, and Twitch's seconds are scaled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bot/bot.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "db/storage.hpp"
#include "fake_twitch.hpp"
#include "giveaway/actions.hpp"
#include "giveaway/giveaway.hpp"
#include "net/http_client.hpp"
#include "run_task.hpp"
#include "support/recording_shell.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "twitch/support.hpp"

namespace wavelark::twitch {
using namespace wavelark::bot;
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;

constexpr auto kLong = std::chrono::seconds(20);  // only a broken bot waits this long

// A channel message as Twitch sends it.
std::string chat_line(const std::string& login, int user_id, const std::string& text, bool mod = false) {
  return "@badge-info=;badges=" + std::string(mod ? "moderator/1" : "") + ";color=;display-name=" + login +
         ";emotes=;flags=;id=m" + std::to_string(user_id) + ";mod=" + (mod ? "1" : "0") +
         ";room-id=7;subscriber=0;tmi-sent-ts=1;turbo=0;user-id=" + std::to_string(user_id) + ";user-type= :" + login +
         "!" + login + "@" + login + ".tmi.twitch.tv PRIVMSG #pajlada :" + text;
}

// What Twitch sends once the bot has joined; the fake, told to stay silent, leaves it to the test.
const std::string kJoined =
    "@badge-info=;badges=;color=;display-name=wavebot;emote-sets=0;mod=0;subscriber=0;user-type= "
    ":tmi.twitch.tv USERSTATE #pajlada";

class ChatDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    twitch.start();
    auto conn = db::Connection::open(":memory:");
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::migrate(*conn));
    app.register_state(std::make_shared<core::AppState>(std::move(*conn), nullptr, nullptr));
    const auto issued = twitch.issue_tokens("twitchdev");
    ASSERT_TRUE(auth::store_tokens(*keychain, {issued.access_token, issued.refresh_token}));
    for (auto [key, value] : {std::pair{"client_id", "client-1"}, {"channel", "pajlada"}, {"bot_login", "wavebot"}}) {
      auto db = state().db.lock();
      ASSERT_TRUE(db::set_setting(*db, key, value));
    }
  }

  void TearDown() override {
    control_disconnect_bot(app);
    runtime.stop();
  }

  core::AppState& state() { return *app.state(); }
  core::RuntimeStatus status() { return *state().status.lock(); }
  std::optional<core::ChatSender> chat_tx() { return *state().chat_tx.lock(); }

  BotContext context() {
    const auto e = twitch.endpoints();
    BotContext c;
    c.auth = AuthContext{.http = net::make_https_client(),
                         .secrets = keychain,
                         .endpoints = e,
                         .bot_refresh = std::make_shared<RefreshGate>()};
    c.chat.host = "127.0.0.1";
    c.chat.port = twitch.irc_port();
    c.chat.connect_timeout = 5s;
    c.chat.rate_limit = c.chat.rate_limit_privileged = 1000;
    c.chat.reconnect_first = 20ms;
    c.chat.reconnect_longest = 80ms;
    c.start_ad_break_task = [](auto&&...) {};
    return c;
  }
  Status start(BotContext c) { return fake::run(start_bot_connection(app, std::move(c))); }

  std::vector<std::string> sent(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : twitch.irc_received())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  // What the bot said, without "PRIVMSG #pajlada :".
  std::vector<std::string> said() {
    std::vector<std::string> out;
    for (auto& l : sent("PRIVMSG #pajlada :")) out.push_back(l.substr(18));
    return out;
  }
  bool wait_sent(const std::string& prefix, std::size_t n) {
    return twitch.wait_until([&] { return sent(prefix).size() >= n; }, kLong);
  }
  bool wait_status(const std::function<bool(const core::RuntimeStatus&)>& pred) {
    return twitch.wait_until([&] { return pred(status()); }, kLong);
  }
  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    for (auto& p : shell.payloads(name)) out.push_back(json::parse(p));
    return out;
  }

  void open_giveaway(std::int64_t winners, bool confirm) {
    models::Giveaway g;
    g.title = "Key";
    g.prize = "a game key";
    g.entry_command = "!in";
    g.draw_command = "!draw";
    g.winner_count = winners;
    g.eligibility = "everyone";
    g.confirm_entry = confirm;
    g.announce_template = "Congrats ${winner}! You win ${prize} (${entries} entries)";
    g.enabled = true;
    auto db = state().db.lock();
    auto stored = db::upsert_giveaway(*db, g);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(giveaway::start(*db, stored->id));
  }

  fakes::FakeTwitch twitch;
  wavelark::testing::RecordingShell shell;
  net::Runtime runtime{2};
  core::App app{shell, runtime};
  std::shared_ptr<platform::MemorySecretStore> keychain = std::make_shared<platform::MemorySecretStore>();
};

TEST_F(ChatDelivery, TheDrawsAnnouncementLeavesBeforeThe300ConfirmationsThatWait) {
  open_giveaway(1, true);
  twitch.set_irc_login(fakes::IrcLogin::silent);
  ASSERT_TRUE(start(context()));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  for (int i = 1; i <= 300; ++i) twitch.irc_send(chat_line("entrant" + std::to_string(i), 1000 + i, "!in"));
  twitch.irc_send(chat_line("amod", 7, "!draw", true));
  // Read after everything above, so every confirmation and the announcement wait when the bot joins.
  twitch.irc_send(kJoined);
  ASSERT_TRUE(wait_sent("PRIVMSG", 3));
  const auto lines = said();
  EXPECT_TRUE(lines[0].starts_with("Congrats @entrant")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("! You win a game key (300 entries)")) << lines[0];
  EXPECT_EQ(lines[1], "@entrant1 you're in! Good luck \u2728");
  EXPECT_EQ(lines[2], "@entrant2 you're in! Good luck \u2728");
}

// A draw is decided after every chat line that reached the bot before it, from whichever door it comes:
// the lines of a burst that Twitch delivered before the draw are all entries of the drawn run, however far
// the bot still was from reading them; lines that come after it find the run closed.
TEST_F(ChatDelivery, EveryEntryThatReachedTheBotBeforeADrawIsInIt) {
  struct Case {
    int before_draw;
    int after_draw;
    giveaway::Origin door;
  };
  const Case cases[] = {{1000, 0, giveaway::Origin::window}, {600, 400, giveaway::Origin::stream_deck}};
  ASSERT_TRUE(start(context()));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  int next_id = 1;
  std::size_t announcements = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before_draw);
    open_giveaway(1, false);
    const int first = next_id;
    for (int i = 0; i < c.before_draw; ++i, ++next_id)
      twitch.irc_send(chat_line("viewer" + std::to_string(next_id), next_id, "!in"));
    ASSERT_TRUE(twitch.wait_irc_delivered());
    for (int i = 0; i < c.after_draw; ++i, ++next_id)
      twitch.irc_send(chat_line("viewer" + std::to_string(next_id), next_id, "!in"));
    // The wait's cap is for a connection stuck on half a line; a slow machine must not reach it here.
    auto drawn = fakes::run_task(giveaway::draw_after_chat(app, state(), c.door, kLong * 6));
    ASSERT_TRUE(drawn) << drawn.error();
    ASSERT_EQ(drawn->winners.size(), 1u);

    std::set<std::string> entered;
    {
      auto db = state().db.lock();
      auto st = db->prepare("SELECT user_id FROM giveaway_entries WHERE run_id = ?1");
      ASSERT_TRUE(st);
      st->bind(1, drawn->run_id);
      while (*st->step()) entered.insert(st->text(0));
    }
    for (int id = first; id < first + c.before_draw; ++id) EXPECT_TRUE(entered.contains(std::to_string(id))) << id;
    EXPECT_LE(entered.size(), static_cast<std::size_t>(c.before_draw + c.after_draw));
    ++announcements;
    ASSERT_TRUE(wait_sent("PRIVMSG #pajlada :Congrats", announcements));
    EXPECT_TRUE(sent("PRIVMSG #pajlada :Congrats").back().ends_with(fmt::format("({} entries)", entered.size())));
  }
}

TEST_F(ChatDelivery, RepliesThatWaitedTooLongAreDroppedAndCounted) {
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db::upsert_command(*db, {.name = "ping", .response = "pong for ${user}", .enabled = true}));
  }
  auto ctx = context();
  ctx.chat.max_reply_age = 100ms;
  twitch.set_irc_login(fakes::IrcLogin::silent);
  ASSERT_TRUE(start(ctx));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  for (int i = 1; i <= 3; ++i) twitch.irc_send(chat_line("viewer" + std::to_string(i), i, "!ping"));
  // The PONG comes after the three replies were queued; from then on they only grow older.
  twitch.irc_ping();
  ASSERT_TRUE(wait_sent("PONG", 1));
  std::this_thread::sleep_for(300ms);
  // A timer post never grows stale, and goes only after every reply still worth sending.
  ASSERT_TRUE(chat_tx()->send({"timer post", core::ChatKind::timer}));
  twitch.irc_send(kJoined);
  ASSERT_TRUE(wait_sent("PRIVMSG", 1));
  const std::string counted =
      "The bot had more to say than Twitch allows: 3 replies were not sent. As a moderator of the channel the "
      "bot may say five times as much.";
  ASSERT_TRUE(wait_status([&](const auto& s) { return s.last_error == counted; }));
  EXPECT_EQ(events("status-changed").back()["lastError"], counted);
  EXPECT_THAT(said(), ElementsAre("timer post"));
  EXPECT_TRUE(status().connected);
  EXPECT_TRUE(shell.payloads("bot-error").empty());
}

TEST_F(ChatDelivery, AnAnnouncementOf60WinnersArrivesWholeInSeveralMessages) {
  open_giveaway(60, false);
  ASSERT_TRUE(start(context()));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  std::set<std::string> mentions;
  for (int i = 1; i <= 60; ++i) {
    const std::string login = fmt::format("longnameentrant{:03}", i);
    mentions.insert("@" + login);
    twitch.irc_send(chat_line(login, 2000 + i, "!in"));
  }
  twitch.irc_send(chat_line("amod", 7, "!draw", true));
  ASSERT_TRUE(twitch.wait_until(
      [&] {
        const auto lines = said();
        return !lines.empty() && lines.back().ends_with("(60 entries)");
      },
      kLong));
  const auto parts = said();
  ASSERT_GE(parts.size(), 2u);
  std::string whole;
  for (const auto& p : parts) {
    EXPECT_LE(p.size(), 500u);
    whole += (whole.empty() ? "" : " ") + p;
  }
  EXPECT_TRUE(whole.starts_with("Congrats @longnameentrant")) << whole;
  std::set<std::string> named;
  for (auto at = whole.find('@'); at != std::string::npos; at = whole.find('@', at + 1))
    named.insert(whole.substr(at, 1 + 18));
  EXPECT_EQ(named, mentions);
  EXPECT_EQ(whole.size(), std::string("Congrats ! You win a game key (60 entries)").size() + 60 * 19 + 59 * 2);
}

TEST_F(ChatDelivery, ALostConnectionIsOpenedAgainAndTheLinesThatWaitedGoOut) {
  struct Case {
    std::string name;
    std::function<void()> lose;
    std::string why;
  };
  const Case cases[] = {
      {"RECONNECT", [&] { twitch.irc_reconnect(); }, "Twitch is restarting its chat server."},
      {"server close", [&] { twitch.irc_close(); }, "Twitch closed the chat connection."},
      {"read error", [&] { twitch.irc_send(std::string(70 * 1024, 'a')); },
       "Reading from Twitch chat failed: line longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    twitch.set_irc_login(fakes::IrcLogin::accept);
    const auto logins = sent("JOIN").size();
    const auto said_before = said().size();
    const auto changes = shell.payloads("status-changed").size();
    ASSERT_TRUE(start(context()));
    ASSERT_TRUE(wait_sent("JOIN", logins + 1));
    const auto first_pass = sent("PASS").back();
    // Hours later: the token has expired, so the next login needs a refreshed one.
    twitch.expire_access_token(first_pass.substr(std::string("PASS oauth:").size()));

    twitch.set_irc_login(fakes::IrcLogin::silent);
    c.lose();
    ASSERT_TRUE(wait_status([](const auto& s) { return s.reconnecting; }));
    const auto reconnecting = status();
    EXPECT_TRUE(reconnecting.connected);
    EXPECT_EQ(reconnecting.last_error, c.why);
    // The streamer's lines are taken while the bot is away, and wait.
    auto tx = chat_tx();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->send({"kept one"}));
    ASSERT_TRUE(tx->send({"kept two"}));

    ASSERT_TRUE(wait_sent("JOIN", logins + 2));
    EXPECT_EQ(said().size(), said_before) << "nothing is said before Twitch confirms the join";
    const auto second_pass = sent("PASS").back();
    EXPECT_NE(second_pass, first_pass);
    EXPECT_TRUE(twitch.access_token_valid(second_pass.substr(std::string("PASS oauth:").size())));
    twitch.irc_send(kJoined);
    ASSERT_TRUE(wait_sent("PRIVMSG", said_before + 2));
    const auto lines = said();
    EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<long>(said_before), lines.end()),
                ElementsAre("kept one", "kept two"));
    ASSERT_TRUE(wait_status([](const auto& s) { return !s.reconnecting; }));
    EXPECT_TRUE(status().connected);
    // The start's report, "reconnecting", and back again.
    auto reports = events("status-changed");
    ASSERT_GE(reports.size(), changes + 3);
    EXPECT_EQ(reports[changes + 1]["reconnecting"], true);
    EXPECT_EQ(reports.back()["reconnecting"], false);
    EXPECT_TRUE(shell.payloads("bot-error").empty());

    control_disconnect_bot(app);
    ASSERT_TRUE(
        wait_status([&](const auto&) { return shell.payloads("status-changed").size() >= reports.size() + 2; }));
  }
}

TEST_F(ChatDelivery, ASilentServerIsGivenUpAndConnectedAgain) {
  auto ctx = context();
  ctx.chat.silence_limit = 300ms;
  twitch.set_irc_login(fakes::IrcLogin::silent);
  ASSERT_TRUE(start(ctx));
  ASSERT_TRUE(wait_status([](const auto& s) { return s.reconnecting; }));
  EXPECT_EQ(status().last_error, "Twitch chat sent nothing for 300 ms; the connection was given up.");
  ASSERT_TRUE(wait_sent("JOIN", 2));
  EXPECT_TRUE(status().connected);
  EXPECT_TRUE(shell.payloads("bot-error").empty());
}

TEST_F(ChatDelivery, ARefusedLoginOrASessionThatCannotBeRenewedEndsTheBotWithoutRetrying) {
  struct Case {
    std::string name;
    std::function<void()> after_join;  // none: refused from the start
    int connections;                   // this start's, when the bot has ended
    std::string error;
  };
  const Case cases[] = {
      {"refused at once", nullptr, 1, "Twitch refused the chat login: Login authentication failed"},
      {"refused on reconnecting",
       [&] {
         twitch.set_irc_login(fakes::IrcLogin::reject);
         twitch.irc_close();
       },
       2, "Twitch refused the chat login: Login authentication failed"},
      {"session revoked: the refresh token is refused",
       [&] {
         twitch.expire_access_token(sent("PASS").back().substr(std::string("PASS oauth:").size()));
         twitch.push_reply("POST", "/oauth2/token",
                           fakes::Reply::json(400, R"({"status":400,"message":"Invalid refresh token"})"));
         twitch.irc_reconnect();
       },
       1, std::string(auth::kSessionEnded)},
  };
  std::size_t errors = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    twitch.set_irc_login(c.after_join ? fakes::IrcLogin::accept : fakes::IrcLogin::reject);
    const int before = twitch.irc_connections();
    ASSERT_TRUE(start(context()));
    if (c.after_join) {
      // The earlier case's last lines may still be on their way, so the new connection proves itself by
      // answering a PING.
      ASSERT_TRUE(twitch.wait_until([&] { return twitch.irc_connections() > before; }, kLong));
      const auto pongs = sent("PONG").size();
      ASSERT_TRUE(twitch.wait_until(
          [&] {
            twitch.irc_ping();
            return sent("PONG").size() > pongs;
          },
          kLong));
      c.after_join();
    }
    ASSERT_TRUE(shell.wait_for("bot-error", ++errors, kLong));
    EXPECT_EQ(events("bot-error").back(), c.error);
    // The end is reported after the last try: nothing connects any more.
    ASSERT_TRUE(wait_status([](const auto& s) { return !s.connected; }));
    EXPECT_EQ(twitch.irc_connections() - before, c.connections);
    EXPECT_FALSE(status().reconnecting);
    EXPECT_EQ(status().last_error, c.error);
    EXPECT_FALSE(chat_tx());
  }
}

TEST_F(ChatDelivery, AStopDuringTheWaitBeforeReconnectingEndsTheBotAtOnce) {
  auto ctx = context();
  ctx.chat.reconnect_first = std::chrono::minutes(1);
  ASSERT_TRUE(start(ctx));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  twitch.irc_close();
  ASSERT_TRUE(wait_status([](const auto& s) { return s.reconnecting; }));
  const auto reports = shell.payloads("status-changed").size();
  control_disconnect_bot(app);
  // The disconnect's own report, then the chat task's: long before the minute is up.
  ASSERT_TRUE(shell.wait_for("status-changed", reports + 2));
  EXPECT_FALSE(status().reconnecting);
  EXPECT_FALSE(status().connected);
  EXPECT_EQ(twitch.irc_connections(), 1);
  EXPECT_TRUE(shell.payloads("bot-error").empty());
}

}  // namespace
}  // namespace wavelark::twitch

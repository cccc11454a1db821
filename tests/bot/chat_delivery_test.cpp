// What reaches the channel when chat is busy or the connection drops, against the fake Twitch: the
// streamer's announcement ahead of waiting confirmations, stale answers dropped and counted, a long
// announcement in several messages, the bot getting a lost connection back with the lines that waited,
// and the ends that must not be retried. Nothing here depends on how fast the machine is: lines are
// held back by keeping the bot from joining until the test says so, and Twitch's seconds are scaled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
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
    auto conn = db::Connection::open(database());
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
  virtual std::filesystem::path database() { return ":memory:"; }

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
    c.chat.min_gap = c.chat.min_gap_privileged = 0ms;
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
  wavelark::test_support::RecordingShell shell;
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
  // The 300 confirmations that waited together go out as few messages naming every entrant once.
  std::multiset<std::string> named;
  ASSERT_TRUE(twitch.wait_until(
      [&] {
        named.clear();
        const auto lines = said();
        for (std::size_t i = 1; i < lines.size(); ++i)
          for (auto at = lines[i].find('@'); at != std::string::npos; at = lines[i].find('@', at + 1))
            named.insert(lines[i].substr(at + 1, lines[i].find_first_of(", ", at) - at - 1));
        return named.size() >= 300;
      },
      kLong));
  const auto lines = said();
  EXPECT_TRUE(lines[0].starts_with("Congrats @entrant")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("! You win a game key (300 entries)")) << lines[0];
  EXPECT_LE(lines.size(), 1u + 10u);
  EXPECT_TRUE(lines[1].starts_with("@entrant1, @entrant2, @entrant3, ")) << lines[1];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 500u);
    EXPECT_TRUE(lines[i].ends_with(" you're in! Good luck \u2728")) << lines[i];
  }
  std::multiset<std::string> expected;
  for (int i = 1; i <= 300; ++i) expected.insert("entrant" + std::to_string(i));
  EXPECT_EQ(named, expected);
}

// A draw is decided after every chat line that reached the bot before it, from whichever door it comes:
// the lines of a burst that Twitch delivered before the draw are all entries of the drawn run, however far
// the bot still was from reading them; lines that come after it find the run closed.
// The database in a file, so that a second connection reads it as the window's does.
class ChatDeliveryOnDisk : public ChatDelivery {
 protected:
  std::filesystem::path database() override { return home.root() / "data.db"; }
  wavelark::test_support::TempHome home;
  // What the window's connection found each time it was told the giveaway changed.
  std::mutex mu;
  std::optional<db::Connection> reader;
  std::vector<std::pair<std::size_t, std::int64_t>> seen;  // entries announced, entries stored
};

TEST_F(ChatDeliveryOnDisk, WhatABurstAnnouncesIsStoredWhenTheWindowHearsOfIt) {
  // The page rereads the open giveaway through its own connection when told it changed: by then every
  // entry announced so far must be committed, though a burst's lines share one transaction.
  // Entries the feed has shown so far: each feed line is read once, as later events come.
  std::size_t announced = 0, feed_read = 0;
  shell.on_emit = [&](std::string_view event) {
    if (event != "giveaway-updated") return;
    std::lock_guard lock(mu);
    const auto feed = shell.payloads("activity-log");
    for (; feed_read < feed.size(); ++feed_read)
      if (json::parse(feed[feed_read]).value("detail", "").ends_with(" entered")) ++announced;
    if (!reader) reader.emplace(*db::Connection::open(database()));
    auto st = reader->prepare("SELECT COUNT(*) FROM giveaway_entries");
    ASSERT_TRUE(st && *st->step());
    seen.emplace_back(announced, st->int64(0));
  };
  ASSERT_TRUE(start(context()));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  open_giveaway(1, false);
  for (int id = 1; id <= 300; ++id) twitch.irc_send(chat_line("viewer" + std::to_string(id), id, "!in"));
  ASSERT_TRUE(twitch.wait_until(
      [&] {
        std::lock_guard lock(mu);
        return seen.size() == 300;  // one for each entry
      },
      kLong * 6));  // a sanitizer build on a loaded machine handles a 300-line burst slowly
  std::lock_guard lock(mu);
  std::size_t stale = 0;  // rereads that would have found fewer entries than the feed had shown
  for (auto [announced, stored] : seen) stale += stored < static_cast<std::int64_t>(announced) ? 1 : 0;
  EXPECT_EQ(stale, 0u);
}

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
    // The burst reaches the bot's socket only as fast as the bot reads it.
    ASSERT_TRUE(twitch.wait_irc_delivered(kLong * 6));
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
  // One reply: several would grow stale one after the other, and a second report waits its 10 s.
  twitch.irc_send(chat_line("viewer1", 1, "!ping"));
  // The PONG comes after the reply was queued; from then on it only grows older.
  twitch.irc_ping();
  ASSERT_TRUE(wait_sent("PONG", 1));
  // Reported when it is dropped, although nothing else happens meanwhile.
  const std::string counted =
      "The bot had more to say than Twitch allows: 1 reply was not sent. As a moderator of the channel the bot may "
      "say five times as much.";
  ASSERT_TRUE(wait_status([&](const auto& s) { return s.last_error == counted; }));
  EXPECT_EQ(events("status-changed").back()["lastError"], counted);
  // A timer post never grows stale, and goes only after every reply still worth sending.
  ASSERT_TRUE(chat_tx()->send({"timer post", core::ChatKind::timer}));
  twitch.irc_send(kJoined);
  ASSERT_TRUE(wait_sent("PRIVMSG", 1));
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
      // Twitch keeps pinging a bot it removed from the channel: only joining again brings it back.
      {"server PART", [&] { twitch.irc_part_bot(); },
       "Not in #pajlada: Twitch removed the bot from the channel; it joins again."},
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
    EXPECT_EQ(status().last_error, std::nullopt) << "back in the channel, the loss is old news";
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
  // The revoked session comes last: its end removes the tokens the other cases start with.
  const Case cases[] = {
      {"refused at once", nullptr, 1, "Twitch refused the chat login: Login authentication failed"},
      {"refused on reconnecting",
       [&] {
         twitch.set_irc_login(fakes::IrcLogin::reject);
         twitch.irc_close();
       },
       2, "Twitch refused the chat login: Login authentication failed"},
      {"capabilities refused",
       [&] {
         twitch.set_irc_cap_nak(true);
         twitch.irc_close();
       },
       2,
       "Twitch refused the chat features the bot needs (twitch.tv/tags twitch.tv/commands); the bot cannot tell who "
       "wrote what. Connect the bot again later."},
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
    twitch.set_irc_cap_nak(false);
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

// ---- What Twitch says after the login, and its rules for what a bot may say ----

struct RuleCase {
  std::string name;
  std::string badges;                              // the bot's own in the channel
  std::function<void(fakes::FakeTwitch&)> before;  // what Twitch does once the bot has joined
  std::vector<std::string> viewers_say;            // then, one viewer each
  std::string status_starts;                       // what the status's last error then begins with
  std::vector<std::string> shown;                  // what Twitch shows in the channel, in order
  std::vector<std::string> refused;                // the msg-ids of the lines Twitch refused
  std::string later_send_error;                    // a streamer's line sent afterwards fails so; "" it is taken
  std::function<void(fakes::FakeTwitch&)> after;   // then Twitch does this ...
  std::vector<std::string> shown_after;            // ... and these are shown too
  bool error_clears = false;                       // the trouble ends by itself, and the status says so
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ChatRules : public ChatDelivery, public ::testing::WithParamInterface<RuleCase> {};

const char* const kBanned =
    "Banned from #pajlada: Twitch says the bot is banned from the channel, so it says nothing there. Connect the "
    "bot again once the ban is lifted.";

const RuleCase kRuleCases[] = {
    {.name = "BanByClearchat",
     .before = [](auto& t) { t.irc_clear_bot(std::nullopt); },
     .viewers_say = {"!ping"},
     .status_starts = kBanned,
     .later_send_error = kBanned},
    {.name = "BanByNotice",
     .before = [](auto& t) { t.irc_refuse_next("msg_banned"); },
     .viewers_say = {"!ping", "!ping"},
     .status_starts = "Banned from #pajlada: Twitch says “You are permanently banned from talking in pajlada.”",
     .refused = {"msg_banned"},
     .later_send_error = "Banned from #pajlada: "},
    {.name = "ChannelSuspended",
     .before = [](auto& t) { t.irc_refuse_next("msg_channel_suspended"); },
     .viewers_say = {"!ping"},
     .status_starts = "#pajlada does not take the bot's lines: Twitch says “This channel does not exist or has "
                      "been suspended.”",
     .refused = {"msg_channel_suspended"},
     .later_send_error = "#pajlada does not take the bot's lines"},
    {.name = "AccountSuspended",
     .before = [](auto& t) { t.irc_refuse_next("msg_suspended"); },
     .viewers_say = {"!ping"},
     .status_starts = "#pajlada does not take the bot's lines: Twitch says “You don't have permission",
     .refused = {"msg_suspended"},
     .later_send_error = "#pajlada does not take the bot's lines"},
    {.name = "PhoneNumberRequired",
     .before = [](auto& t) { t.irc_refuse_next("msg_requires_verified_phone_number"); },
     .viewers_say = {"!ping"},
     .status_starts = "#pajlada does not take the bot's lines: Twitch says “A verified phone number is required",
     .refused = {"msg_requires_verified_phone_number"},
     .later_send_error = "#pajlada does not take the bot's lines"},
    // A timeout holds the lines until it ends: Twitch refuses none of them.
    {.name = "TimeoutByClearchat",
     .before = [](auto& t) { t.irc_clear_bot(1); },
     .viewers_say = {"!ping"},
     .status_starts = "Timed out in #pajlada for 1 s: the bot's lines wait until it ends.",
     .shown = {"pong for viewer1"},
     .error_clears = true},
    {.name = "TimeoutByNotice",
     .before = [](auto& t) { t.irc_refuse_next("msg_timedout"); },
     .viewers_say = {"!ping", "!ping"},
     .status_starts = "Timed out in #pajlada: Twitch says “You are timed out for 1 more seconds.”",
     .shown = {"pong for viewer2"},
     .refused = {"msg_timedout"},
     .error_clears = true},
    // Room modes: a regular user's line refused for one holds the rest until the mode ends.
    {.name = "EmoteOnly",
     .before = [](auto& t) { t.irc_room_mode("emote-only=1"); },
     .viewers_say = {"!ping", "!ping"},
     .status_starts = "#pajlada refused the bot's line: Twitch says “This room is in emote-only mode.”",
     .refused = {"msg_emoteonly"},
     .after = [](auto& t) { t.irc_room_mode("emote-only=0"); },
     .shown_after = {"pong for viewer2"},
     .error_clears = true},
    {.name = "FollowersOnly",
     .before = [](auto& t) { t.irc_room_mode("followers-only=10"); },
     .viewers_say = {"!ping", "!ping"},
     .status_starts = "#pajlada refused the bot's line: Twitch says “This room is in 10 minutes followers-only",
     .refused = {"msg_followersonly"},
     .after = [](auto& t) { t.irc_room_mode("followers-only=-1"); },
     .shown_after = {"pong for viewer2"},
     .error_clears = true},
    {.name = "FollowersOnlyModerator",
     .badges = "moderator/1",
     .before = [](auto& t) { t.irc_room_mode("followers-only=10"); },
     .viewers_say = {"!ping"},
     .shown = {"pong for viewer1"}},
    // Slow mode: a regular user keeps the room's pace, and Twitch refuses none of the lines.
    {.name = "SlowMode",
     .before = [](auto& t) { t.irc_room_mode("slow=1"); },
     .viewers_say = {"!ping", "!ping", "!ping"},
     .shown = {"pong for viewer1", "pong for viewer2", "pong for viewer3"}},
    // Refusals that only slow the bot down are reported with Twitch's words.
    {.name = "RateLimit",
     .before = [](auto& t) { t.irc_refuse_next("msg_ratelimit"); },
     .viewers_say = {"!ping", "!ping"},
     .status_starts = "Twitch refused one of the bot's lines in #pajlada: “Your message was not sent because you are "
                      "sending messages too quickly.”",
     .shown = {"pong for viewer2"},
     .refused = {"msg_ratelimit"}},
    {.name = "Duplicate",
     .badges = "moderator/1",
     .before = [](auto& t) { t.irc_refuse_next("msg_duplicate"); },
     .viewers_say = {"!ping"},
     .status_starts = "Twitch refused one of the bot's lines in #pajlada: “Your message was not sent because it is "
                      "identical",
     .refused = {"msg_duplicate"}},
    // The same answer to three viewers: a regular user's repeats are kept distinct, so all three show.
    {.name = "Repeats",
     .before = [](auto&) {},
     .viewers_say = {"!same", "!same", "!same"},
     .shown = {"same answer", "same answer \U000E0000", "same answer"}},
};

TEST_P(ChatRules, TheBotKeepsTwitchsRulesAndSaysWhatTwitchRefused) {
  const auto& c = GetParam();
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db::upsert_command(*db, {.name = "ping", .response = "pong for ${user}", .enabled = true}));
    ASSERT_TRUE(db::upsert_command(*db, {.name = "same", .response = "same answer", .enabled = true}));
  }
  twitch.set_irc_bot_badges(c.badges);
  auto ctx = context();
  // Twitch's own limits and gaps, with the network's margin kept small for loopback.
  ctx.chat.rate_limit = 20;
  ctx.chat.rate_limit_privileged = 100;
  ctx.chat.min_gap = 200ms;
  ctx.chat.min_gap_privileged = 0ms;
  ASSERT_TRUE(start(ctx));
  // Once the bot has read what Twitch answered to its JOIN (the fake answers lines in order).
  ASSERT_TRUE(wait_sent("JOIN", 1));
  twitch.irc_ping();
  ASSERT_TRUE(wait_sent("PONG", 1));
  c.before(twitch);
  if (!c.status_starts.empty() && c.refused.empty()) {
    ASSERT_TRUE(wait_status([&](const auto& s) { return s.last_error && s.last_error->starts_with(c.status_starts); }));
  }
  // Each viewer's line goes after the bot has heard what Twitch said about the one before.
  int viewer = 0;
  for (const auto& text : c.viewers_say) {
    const auto refusals = twitch.irc_refusals().size();
    const auto shown = twitch.irc_delivered().size();
    const auto pongs = sent("PONG").size();
    ++viewer;
    twitch.irc_send(chat_line("viewer" + std::to_string(viewer), viewer, text));
    twitch.irc_ping();
    ASSERT_TRUE(wait_sent("PONG", pongs + 1));
    if (viewer == 1 && !c.refused.empty()) {
      ASSERT_TRUE(twitch.wait_until([&] { return twitch.irc_refusals().size() > refusals; }, kLong));
      ASSERT_TRUE(
          wait_status([&](const auto& s) { return s.last_error && s.last_error->starts_with(c.status_starts); }));
    } else if (viewer < static_cast<int>(c.viewers_say.size()) && c.shown.size() == c.viewers_say.size()) {
      ASSERT_TRUE(twitch.wait_until([&] { return twitch.irc_delivered().size() > shown; }, kLong));
    }
  }
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& d : twitch.irc_delivered()) out.push_back(d.text);
    return out;
  };
  ASSERT_TRUE(twitch.wait_until([&] { return texts().size() >= c.shown.size(); }, kLong));
  if (c.after) {
    c.after(twitch);
    auto all = c.shown;
    all.insert(all.end(), c.shown_after.begin(), c.shown_after.end());
    ASSERT_TRUE(twitch.wait_until([&] { return texts().size() >= all.size(); }, kLong));
    EXPECT_EQ(texts(), all);
  } else {
    // A line the bot should not have said would have been written before this PONG's PING was read.
    const auto pongs = sent("PONG").size();
    twitch.irc_ping();
    ASSERT_TRUE(wait_sent("PONG", pongs + 1));
    EXPECT_EQ(texts(), c.shown);
  }
  EXPECT_EQ(twitch.irc_refusals(), c.refused);
  if (c.error_clears) {
    // The hold is over, and so is what the status said about it.
    ASSERT_TRUE(wait_status([](const auto& s) { return !s.last_error; }));
  } else if (!c.status_starts.empty()) {
    ASSERT_TRUE(status().last_error);
    EXPECT_TRUE(status().last_error->starts_with(c.status_starts)) << *status().last_error;
  }
  if (c.status_starts.empty()) {
    EXPECT_EQ(status().last_error, std::nullopt);
  }
  const auto later = chat_tx()->send({"streamer line"});
  if (c.later_send_error.empty()) {
    EXPECT_TRUE(later);
  } else {
    ASSERT_FALSE(later);
    EXPECT_TRUE(later.error().starts_with(c.later_send_error)) << later.error();
  }
  EXPECT_TRUE(status().connected);
  EXPECT_EQ(twitch.irc_connections(), 1);
  EXPECT_TRUE(shell.payloads("bot-error").empty());
}

INSTANTIATE_TEST_SUITE_P(Twitch, ChatRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return info.param.name; });

// Lines the bot cannot use cost that line only, and a reply in a thread is answered like the command.
TEST_F(ChatDelivery, AnInvalidLineIsSkippedAndAThreadReplyIsACommand) {
  {
    auto db = state().db.lock();
    ASSERT_TRUE(db::upsert_command(*db, {.name = "ping", .response = "pong for ${user}", .enabled = true}));
  }
  ASSERT_TRUE(start(context()));
  ASSERT_TRUE(wait_sent("JOIN", 1));
  twitch.irc_send(chat_line("broken", 1, "caf\xe9 !ping"));  // Latin-1, not UTF-8
  std::string thread = chat_line("replier", 2, "@Viewer1 !ping");
  thread.insert(1,
                "reply-parent-display-name=Viewer1;reply-parent-msg-id=abc;reply-parent-msg-body=hi;"
                "reply-parent-user-id=5;reply-parent-user-login=viewer1;");
  twitch.irc_send(thread);
  twitch.irc_send(chat_line("later", 3, "!ping"));
  ASSERT_TRUE(wait_sent("PRIVMSG", 2));
  EXPECT_THAT(said(), ElementsAre("pong for replier", "pong for later"));
  EXPECT_EQ(twitch.irc_connections(), 1);
  EXPECT_EQ(status().chat_lines, 2u);
}

}  // namespace
}  // namespace wavelark::twitch

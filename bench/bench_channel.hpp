#pragma once
// The bot the chat benchmarks measure: the app with its own database, logged in to a fake Twitch and
// joined to its channel "benchchan". The fake belongs to the caller (one fake may see several bots in
// turn) and must outlive the channel.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bot/bot.hpp"
#include "core/shell.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "db/storage.hpp"
#include "fake_twitch.hpp"
#include "net/http_client.hpp"
#include "null_shell.hpp"
#include "platform/secret_store.hpp"
#include "twitch/auth.hpp"

namespace wavelark::bench {

// The lines of `fake`'s chat connection from the bot that start with `start`.
inline std::size_t count_lines(fakes::FakeTwitch& fake, std::string_view start) {
  std::size_t n = 0;
  for (const auto& l : fake.irc_received()) n += l.starts_with(start);
  return n;
}

// Waits until `fake` has seen `joins` JOINs of the channel and the last bot to join has read what came
// before a PING sent then (Twitch's answer to its JOIN).
inline bool joined(fakes::FakeTwitch& fake, std::size_t joins) {
  using namespace std::chrono_literals;
  if (!fake.wait_until([&] { return count_lines(fake, "JOIN #benchchan") >= joins; }, 30s)) return false;
  const auto pongs = count_lines(fake, "PONG");
  fake.irc_ping();
  return fake.wait_until([&] { return count_lines(fake, "PONG") > pongs; }, 30s);
}

// The one giveaway the chat benches run: entered with `entry_command`, drawn with "!draw", one winner.
// Its id goes to `id`; false when it could not be stored.
inline bool seed_giveaway(db::Connection& conn, std::string entry_command, bool confirm_entry, std::string& id) {
  models::Giveaway g{.title = "Key",
                     .prize = "a key",
                     .entry_command = std::move(entry_command),
                     .draw_command = "!draw",
                     .winner_count = 1,
                     .eligibility = "everyone",
                     .confirm_entry = confirm_entry,
                     .announce_template = "Congrats ${winner}!",
                     .enabled = true};
  auto stored = db::upsert_giveaway(conn, g);
  if (stored) id = stored->id;
  return stored.has_value();
}

struct BenchChannel {
  NullShell shell;
  net::Runtime runtime{2};
  core::App app{shell, runtime};

  // Opens the database at `db_file` (":memory:" for none on disk) with the channel's settings, lets `seed`
  // add what the benchmark needs (false: it failed), then connects the bot to `fake` with `tune` setting
  // its chat limits, and waits until it has joined.
  // Empty on success, otherwise what failed.
  std::string start(fakes::FakeTwitch& fake, const std::filesystem::path& db_file,
                    const std::function<bool(db::Connection&)>& seed = {},
                    const std::function<void(bot::BotContext&)>& tune = {}) {
    auto conn = db::Connection::open(db_file);
    if (!conn || !db::migrate(*conn)) return "database";
    (void)db::set_setting(*conn, "client_id", "bench-client");
    (void)db::set_setting(*conn, "channel", "benchchan");
    if (seed && !seed(*conn)) return "database seed";
    app.register_state(std::make_shared<core::AppState>(std::move(*conn), nullptr, nullptr));

    auto keychain = std::make_shared<platform::MemorySecretStore>();
    const auto tokens = fake.issue_tokens("twitchdev");
    (void)twitch::auth::store_tokens(*keychain, {tokens.access_token, tokens.refresh_token});
    bot::BotContext ctx;
    ctx.auth = twitch::AuthContext{.http = net::make_https_client(),
                                   .secrets = keychain,
                                   .endpoints = fake.endpoints(),
                                   .bot_refresh = std::make_shared<net::RefreshGate>()};
    ctx.chat.host = "127.0.0.1";
    ctx.chat.port = fake.irc_port();
    if (tune) tune(ctx);

    const auto joins = count_lines(fake, "JOIN #benchchan");
    Status started = fail("not run");
    {
      boost::asio::io_context io;
      auto run = [&]() -> boost::asio::awaitable<void> { started = co_await bot::start_bot_connection(app, ctx); };
      boost::asio::co_spawn(io, run, boost::asio::detached);
      io.run();
    }
    if (!started) return started.error();
    if (!joined(fake, joins + 1)) return "the bot did not join the channel";
    return {};
  }

  ~BenchChannel() {
    bot::control_disconnect_bot(app);
    runtime.stop();
  }
};

}  // namespace wavelark::bench

// One chat command's whole road through the running bot: the fake Twitch sends a PRIVMSG over loopback
// TLS, the bot reads and parses it, the engine answers it, the paced writer sends the reply and the fake
// receives it. Counters p50_us and p99_us are the round-trip latencies in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "db/connection.hpp"
#include "db/schema.hpp"
#include "db/storage.hpp"
#include "fake_twitch.hpp"
#include "net/http_client.hpp"
#include "platform/secret_store.hpp"
#include "null_shell.hpp"
#include "core/shell.hpp"
#include "twitch/auth.hpp"
#include "bot/bot.hpp"

namespace {

using namespace wavelark;

void BM_ChatLineToReply(benchmark::State& state) {
  fakes::FakeTwitch fake;
  fake.start();
  bench::NullShell shell;
  net::Runtime runtime{2};
  core::App app{shell, runtime};

  auto conn = db::Connection::open(":memory:");
  if (!conn || !db::migrate(*conn)) {
    state.SkipWithError("database");
    return;
  }
  (void)db::set_setting(*conn, "client_id", "bench-client");
  (void)db::set_setting(*conn, "channel", "benchchan");
  (void)db::upsert_command(*conn, {.name = "ping", .response = "pong for ${user}", .enabled = true});
  app.register_state(std::make_shared<core::AppState>(std::move(*conn), nullptr, nullptr));

  auto keychain = std::make_shared<platform::MemorySecretStore>();
  const auto tokens = fake.issue_tokens("twitchdev");
  (void)twitch::auth::store_tokens(*keychain, {tokens.access_token, tokens.refresh_token});
  const auto e = fake.endpoints();
  bot::BotContext ctx;
  ctx.auth = twitch::AuthContext{.http = net::make_https_client(),
                                 .secrets = keychain,
                                 .endpoints = e,
                                 .bot_refresh = std::make_shared<net::RefreshGate>()};
  ctx.chat.host = "127.0.0.1";
  ctx.chat.port = fake.irc_port();
  // The latency of the road, not Twitch's message limit.
  ctx.chat.rate_limit = ctx.chat.rate_limit_privileged = 1'000'000'000;

  Status started = fail("not run");
  {
    boost::asio::io_context io;
    auto start = [&]() -> boost::asio::awaitable<void> { started = co_await bot::start_bot_connection(app, ctx); };
    boost::asio::co_spawn(io, start, boost::asio::detached);
    io.run();
  }
  if (!started || !fake.wait_irc_received(4)) {
    state.SkipWithError(started ? "the bot did not log in" : started.error().c_str());
    return;
  }

  const std::string line =
      "@badge-info=;badges=;color=;display-name=Viewer;emotes=;flags=;id=1;mod=0;room-id=7;subscriber=0;"
      "tmi-sent-ts=1;turbo=0;user-id=42;user-type= :viewer!viewer@viewer.tmi.twitch.tv PRIVMSG #benchchan :!ping";
  std::vector<double> micros;
  micros.reserve(state.max_iterations);
  for (auto _ : state) {
    const auto expected = fake.irc_received_count() + 1;
    const auto t0 = std::chrono::steady_clock::now();
    fake.irc_send(line);
    if (!fake.wait_irc_received(expected)) {
      state.SkipWithError("no reply within 5 s");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }
  bot::control_disconnect_bot(app);
  runtime.stop();
}
BENCHMARK(BM_ChatLineToReply)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

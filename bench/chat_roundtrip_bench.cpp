// One chat command's whole road through the running bot: the fake Twitch sends a PRIVMSG over loopback
// TLS, the bot reads and parses it, the engine answers it, the paced writer sends the reply and the fake
// receives it. Counters p50_us and p99_us are the round-trip latencies in microseconds.
//
// BM_AnnouncementBehindConfirmations: at Twitch's real message limits (a plain bot, a moderator), 300
// viewers enter a giveaway that confirms each entry, then a moderator draws; announce_ms is the time from
// the draw command to the announcement reaching the fake (mean over the iterations, max_ms the worst).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_channel.hpp"
#include "giveaway/giveaway.hpp"

namespace {

using namespace wavelark;

void BM_ChatLineToReply(benchmark::State& state) {
  fakes::FakeTwitch fake;
  fake.start();
  // The same reply each time: as a moderator Twitch shows it again, and with a window this short the fake
  // never refuses it for the rate (its NOTICE would hold up the next line and be timed instead).
  fake.set_irc_bot_badges("moderator/1");
  fake.set_irc_rate_window(std::chrono::milliseconds(1));
  bench::BenchChannel channel;
  const auto error = channel.start(
      fake, ":memory:",
      [](db::Connection& conn) {
        return db::upsert_command(conn, {.name = "ping", .response = "pong for ${user}", .enabled = true}).has_value();
      },
      [](bot::BotContext& ctx) {
        // The latency of the road, not Twitch's message limit.
        ctx.chat.rate_limit = ctx.chat.rate_limit_privileged = 1'000'000'000;
        ctx.chat.min_gap = ctx.chat.min_gap_privileged = std::chrono::milliseconds(0);
      });
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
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
    auto at = [&](double q) {
      return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }
}
BENCHMARK(BM_ChatLineToReply)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

std::string viewer_line(const std::string& login, int id, const std::string& text, bool mod) {
  return "@badge-info=;badges=" + std::string(mod ? "moderator/1" : "") + ";color=;display-name=" + login +
         ";emotes=;flags=;id=b" + std::to_string(id) + ";mod=" + (mod ? "1" : "0") +
         ";room-id=7;subscriber=0;tmi-sent-ts=1;turbo=0;user-id=" + std::to_string(id) + ";user-type= :" + login + "!" +
         login + "@" + login + ".tmi.twitch.tv PRIVMSG #benchchan :" + text;
}

void BM_AnnouncementBehindConfirmations(benchmark::State& state) {
  const bool moderator = state.range(0) != 0;
  fakes::FakeTwitch fake;
  fake.start();
  if (moderator) fake.set_irc_bot_badges("moderator/1");
  bench::BenchChannel channel;
  core::App& app = channel.app;
  std::string giveaway_id;
  const auto error = channel.start(
      fake, ":memory:", [&](db::Connection& conn) { return bench::seed_giveaway(conn, "!in", true, giveaway_id); });
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }

  auto announcements = [&] { return bench::count_lines(fake, "PRIVMSG #benchchan :Congrats"); };
  auto pongs = [&] { return bench::count_lines(fake, "PONG"); };
  double total_ms = 0, worst_ms = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    {
      auto db = app.state()->db.lock();
      (void)giveaway::start(*db, giveaway_id);
    }
    for (int i = 0; i < 300; ++i)
      fake.irc_send(viewer_line("viewer" + std::to_string(i), round * 1000 + i, "!in", false));
    // Once the PONG is back every entry has been handled and its confirmation waits.
    const auto pinged = pongs();
    fake.irc_ping();
    if (!fake.wait_until([&] { return pongs() > pinged; }, std::chrono::seconds(30))) {
      state.SkipWithError("the entries were not handled");
      break;
    }
    const auto before = announcements();
    const auto t0 = std::chrono::steady_clock::now();
    fake.irc_send(viewer_line("amod", 7, "!draw", true));
    if (!fake.wait_until([&] { return announcements() > before; }, std::chrono::seconds(120))) {
      state.SkipWithError("no announcement within two minutes");
      break;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count() / 1000);
    total_ms += took.count();
    worst_ms = std::max(worst_ms, took.count());
  }
  if (round > 0) {
    state.counters["announce_ms"] = total_ms / round;
    state.counters["max_ms"] = worst_ms;
  }
}
BENCHMARK(BM_AnnouncementBehindConfirmations)
    ->ArgName("moderator")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Giveaway entries taken in from a burst of chat, against the fake Twitch over loopback TLS, with the
// database in a real file (each commit reaches the disk, as on the streamer's machine).
//
// BM_EntriesPerSecond: N distinct viewers type the entry command in one burst; a PING follows, and its
// PONG comes back once every line before it was handled. entries_per_s = stored entries / that time.
//
// BM_DrawOneSecondAfterBurst: 1,000 distinct viewers enter in one burst and the streamer draws one second
// later from the Stream Deck's door; counted = the entries the draw was made from (all 1,000 is right),
// the time is the draw's own (its wait for the chat to catch up included).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "bench_channel.hpp"
#include "giveaway/actions.hpp"
#include "giveaway/giveaway.hpp"

namespace {

using namespace wavelark;
namespace fs = std::filesystem;

std::string entry_line(int id) {
  const std::string login = "viewer" + std::to_string(id);
  return "@badge-info=;badges=;color=;display-name=" + login + ";emotes=;flags=;id=e" + std::to_string(id) +
         ";mod=0;room-id=7;subscriber=0;tmi-sent-ts=1;turbo=0;user-id=" + std::to_string(id) + ";user-type= :" + login +
         "!" + login + "@" + login + ".tmi.twitch.tv PRIVMSG #benchchan :!join";
}

// A fresh folder, removed with everything in it once the bot using it has stopped.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("wavelark-entries-bench-" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

// A bot joined to the fake's channel, its database a file in a fresh folder, one giveaway defined.
struct Stage {
  fakes::FakeTwitch fake;
  Folder dir;
  bench::BenchChannel channel;
  core::App& app = channel.app;
  std::string giveaway_id;
  std::string error;

  Stage() {
    fake.start();
    auto seed = [&](db::Connection& conn) { return bench::seed_giveaway(conn, "!join", false, giveaway_id); };
    error = channel.start(fake, dir.path / "wavelark.db", seed, [](bot::BotContext& ctx) {
      ctx.chat.rate_limit = ctx.chat.rate_limit_privileged = 1'000'000'000;
    });
  }
  void open_run() {
    auto db = app.state()->db.lock();
    (void)giveaway::start(*db, giveaway_id);
  }
  std::int64_t entries_of_open_run() {
    auto db = app.state()->db.lock();
    auto view = giveaway::get_active_view(*db);
    return view && *view ? (*view)->entry_count : -1;
  }
  std::size_t pongs() { return bench::count_lines(fake, "PONG"); }
};

void BM_EntriesPerSecond(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  Stage stage;
  if (!stage.error.empty()) {
    state.SkipWithError(stage.error.c_str());
    return;
  }
  int round = 0;
  double seconds = 0;
  std::int64_t stored = 0;
  for (auto _ : state) {
    stage.open_run();
    const auto pinged = stage.pongs();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < burst; ++i) stage.fake.irc_send(entry_line(round * burst + i + 1));
    stage.fake.irc_ping();
    if (!stage.fake.wait_until([&] { return stage.pongs() > pinged; }, std::chrono::seconds(300))) {
      state.SkipWithError("the burst was not handled within five minutes");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count());
    seconds += took.count();
    stored += stage.entries_of_open_run();
    ++round;
  }
  if (seconds > 0) state.counters["entries_per_s"] = static_cast<double>(stored) / seconds;
  state.counters["stored"] = round > 0 ? static_cast<double>(stored) / round : 0;
}
BENCHMARK(BM_EntriesPerSecond)->Arg(5000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DrawOneSecondAfterBurst(benchmark::State& state) {
  Stage stage;
  if (!stage.error.empty()) {
    state.SkipWithError(stage.error.c_str());
    return;
  }
  int round = 0;
  double counted = 0;
  for (auto _ : state) {
    stage.open_run();
    for (int i = 0; i < 1000; ++i) stage.fake.irc_send(entry_line(round * 1000 + i + 1));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto t0 = std::chrono::steady_clock::now();
    auto drawn =
        boost::asio::co_spawn(stage.app.runtime().io(),
                              giveaway::draw_after_chat(stage.app, *stage.app.state(), giveaway::Origin::stream_deck),
                              boost::asio::use_future)
            .get();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count());
    if (!drawn) {
      state.SkipWithError(drawn.error().c_str());
      break;
    }
    auto db = stage.app.state()->db.lock();
    auto st = db->prepare("SELECT count(*) FROM giveaway_entries WHERE run_id = ?1");
    if (st) {
      st->bind(1, drawn->run_id);
      if (auto row = st->step(); row && *row) counted += static_cast<double>(st->int64(0));
    }
    ++round;
  }
  if (round > 0) state.counters["counted"] = counted / round;
}
BENCHMARK(BM_DrawOneSecondAfterBurst)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Chat message handling throughput on one core with 1,000 commands and 100 custom variables in the
// database: items per second is messages handled per second. Each case repeats one kind of message; the
// mix cycles through captured chat lines with every tenth one a command.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "db/storage.hpp"
#include "engine/chat_handler.hpp"
#include "null_shell.hpp"
#include "overlay/overlay_hub.hpp"
#include "twitch/irc/parser.hpp"

namespace {

using namespace wavelark;

// A bot with no Twitch connection, only a seeded database in its own temporary folder, so a case
// measures message handling without network traffic.
struct Bot {
  std::filesystem::path dir;
  bench::NullShell shell;
  net::Runtime runtime{1};
  core::App app{shell, runtime};

  Bot() {
    // mkdtemp replaces the X's in place, so this has to be a writable array rather than a pointer
    // to a literal.
    char pattern[] = "/tmp/wavelark-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    auto conn = db::Connection::open(dir / "wavelark.db");
    if (!conn || !db::migrate(*conn)) throw std::runtime_error("database");
    auto state = std::make_shared<core::AppState>(std::move(*conn),
                                                  std::make_shared<overlay::OverlayHub>(dir / "media", 0), nullptr);
    app.register_state(state);
    // The connection has been moved into the state, so seeding goes through its lock, held until
    // the constructor returns. One transaction around the 1,100 upserts spares a commit for each
    // row.
    auto db = state->db.lock();
    (void)db->exec("BEGIN");
    for (int i = 0; i < 100; ++i)
      (void)db::upsert_variable(*db, {"", "var" + std::to_string(i), "value " + std::to_string(i)});
    for (int i = 0; i < 1000; ++i) {
      models::ChatCommand c;
      c.name = "cmd" + std::to_string(i);
      c.aliases = "alias" + std::to_string(i) + ", other" + std::to_string(i);
      // Each response uses one of the 100 variables, shared by ten commands: cmd500 and cmd900
      // both refer to var0.
      c.response = "Hi ${user}, you asked for " + c.name + " (${var" + std::to_string(i % 100) + "})";
      c.enabled = true;
      c.permission = "everyone";
      // Only cmd999 has a cooldown, long enough to outlast a run; the others have 0, so repeating
      // them isn't held back by it.
      c.global_cooldown = i == 999 ? 1'000'000 : 0;
      (void)db::upsert_command(*db, c);
    }
    (void)db->exec("COMMIT");
  }
  // The body runs before the members are destroyed, so the folder goes while the app still exists.
  // The error code keeps a failed removal from throwing out of the destructor.
  ~Bot() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

twitch::irc::IncomingChat chatter(std::string text) {
  twitch::irc::IncomingChat m;
  m.user_id = "40286300";
  m.login = "randers";
  m.display_name = "randers";
  m.text = std::move(text);
  m.is_mod = m.is_subscriber = true;
  return m;
}

// Cycles through `messages`, which must not be empty because the first is read before the index is
// checked.
void run(benchmark::State& state, const std::vector<twitch::irc::IncomingChat>& messages) {
  // Seeded on the first call and shared by the cases, while the cooldown maps start fresh on each
  // call.
  static Bot bot;
  engine::CooldownMap global, user;
  std::size_t i = 0, replies = 0;
  for (auto _ : state) {
    auto reply = engine::handle_message(bot.app, messages[i], "pajlada", global, user);
    replies += reply.has_value();
    benchmark::DoNotOptimize(reply);
    if (++i == messages.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // The share of messages answered, from 0 to 1; it shows whether a case took the path it is named
  // for.
  state.counters["replied"] =
      benchmark::Counter(static_cast<double>(replies) / static_cast<double>(state.iterations()));
}

void BM_PlainChat(benchmark::State& state) { run(state, {chatter("dank cam"), chatter("Kappa Keepo Kappa")}); }
void BM_UnknownCommand(benchmark::State& state) { run(state, {chatter("!nosuchcommand please")}); }
void BM_CommandCooledDown(benchmark::State& state) { run(state, {chatter("!cmd999")}); }
void BM_CommandAnswered(benchmark::State& state) {
  run(state, {chatter("!cmd500"), chatter("!alias42"), chatter("!OTHER7 now")});
}

// Captured chat lines, every tenth message a command (half of them by alias).
void BM_CapturedMix(benchmark::State& state) {
  std::vector<twitch::irc::IncomingChat> messages;
  std::ifstream in(std::string(WAVELARK_TESTDATA_DIR) + "/twitch/irc-privmsg.txt");
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" PRIVMSG #");
    if (line.empty() || line[0] == '#' || at == std::string::npos) continue;
    // The 10 skips " PRIVMSG #", so the name runs from after the '#' to the next space.
    const auto channel = line.substr(at + 10, line.find(' ', at + 10) - at - 10);
    if (auto m = twitch::irc::parse_privmsg(line, channel); m && !m->user_id.empty()) messages.push_back(*m);
  }
  std::vector<twitch::irc::IncomingChat> mix;
  for (std::size_t i = 0; i < 100; ++i) {
    auto m = messages[i % messages.size()];
    // Only the text is replaced; the captured sender stays. Index 9 becomes "!cmd9", 19
    // "!alias19", 29 "!cmd29".
    if (i % 10 == 9) m.text = i % 20 == 9 ? "!cmd" + std::to_string(i) : "!alias" + std::to_string(i);
    mix.push_back(std::move(m));
  }
  run(state, mix);
}

BENCHMARK(BM_PlainChat);
BENCHMARK(BM_UnknownCommand);
BENCHMARK(BM_CommandCooledDown);
BENCHMARK(BM_CommandAnswered);
BENCHMARK(BM_CapturedMix);

}  // namespace

BENCHMARK_MAIN();

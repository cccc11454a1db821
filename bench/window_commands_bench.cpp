// What the window's thread goes through with a big library: 100,000 commands in a real database file.
// The calling thread plays the window's: it invokes commands the way the page does (through the command
// table) and asks a trivial one ("get_app_version") every millisecond. A command run on this thread holds
// it up; one run as a task only costs its hand-over.
//
//   window_commands_bench [commands, default 100000]
//
// Two phases, each until its long command has answered: "loading" (list_commands of the whole library)
// and "restore" (a replacing restore of a backup of the whole library, while the page keeps listing the
// variables and the commands). For each: how long the long command took, the trivial command's delay from
// when it was due to its answer (p50, p99, max) and the longest any single invocation held this thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "backup/backup_commands.hpp"
#include "core/app.hpp"
#include "core/data_dir.hpp"
#include "core/read_connection.hpp"
#include "db/storage.hpp"
#include "null_shell.hpp"
#include "window_api/dispatch.hpp"

namespace {

using namespace wavelark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Probe {
  core::App& app;
  std::vector<double> trivial_ms;
  double longest_hold_ms = 0;

  // Invokes `name` as the page would; `done` is set from whichever thread answers.
  void invoke(const std::string& name, const std::string& args, std::atomic<bool>* done = nullptr) {
    window_api::Invocation inv{name, args, [done](window_api::Answer) {
                                 if (done) done->store(true);
                               }};
    const auto t0 = Clock::now();
    if (!window_api::dispatch_command(app, inv)) std::fprintf(stderr, "unknown command %s\n", name.c_str());
    longest_hold_ms = std::max(longest_hold_ms, ms(Clock::now() - t0));
  }

  // Runs the page's polling until `long_done`; every tick asks the trivial command and, with `listing`,
  // lists too.
  void poll_until(std::atomic<bool>& long_done, bool listing) {
    auto due = Clock::now();
    int tick = 0;
    while (!long_done.load()) {
      std::atomic<bool> answered{false};
      invoke("get_app_version", "{}", &answered);
      while (!answered.load()) std::this_thread::yield();
      trivial_ms.push_back(ms(Clock::now() - due));
      if (listing && ++tick % 50 == 0) {
        invoke("list_variables", "{}");
        invoke("list_commands", "{}");
      }
      due += std::chrono::milliseconds(1);
      const auto now = Clock::now();
      if (due > now)
        std::this_thread::sleep_until(due);
      else
        due = now;  // a held-up thread does not make up the ticks it missed
    }
  }

  void report(const char* phase, double long_ms) {
    std::sort(trivial_ms.begin(), trivial_ms.end());
    auto at = [&](double q) {
      return trivial_ms.empty() ? 0.0 : trivial_ms[std::min(trivial_ms.size() - 1, std::size_t(q * trivial_ms.size()))];
    };
    std::printf(
        "%-8s long command %8.1f ms | trivial p50 %7.2f ms  p99 %7.2f ms  max %8.1f ms (%zu asks) | "
        "longest hold of this thread %8.1f ms\n",
        phase, long_ms, at(0.5), at(0.99), trivial_ms.empty() ? 0.0 : trivial_ms.back(), trivial_ms.size(),
        longest_hold_ms);
    trivial_ms.clear();
    longest_hold_ms = 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const fs::path home = fs::temp_directory_path() / ("wavelark-window-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  auto db = core::open_db();
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.error().c_str());
    return 1;
  }
  {
    auto filled = db->transaction([&]() -> Status {
      for (int i = 0; i < n; ++i) {
        models::ChatCommand c{.name = "cmd" + std::to_string(i),
                              .aliases = "alias" + std::to_string(i),
                              .response = "Response number " + std::to_string(i) + " for ${user}",
                              .enabled = true,
                              .permission = "everyone"};
        if (auto w = db::upsert_command(*db, std::move(c)); !w) return fail(w.error());
      }
      return {};
    });
    if (!filled) {
      std::fprintf(stderr, "filling: %s\n", filled.error().c_str());
      return 1;
    }
  }
  bench::NullShell shell;
  net::Runtime runtime{4};
  core::App app{shell, runtime};
  if (auto reader = core::open_db_reader(*db)) app.attach(std::make_shared<core::ReadConnection>(std::move(*reader)));
  auto state = std::make_shared<core::AppState>(std::move(*db), nullptr, nullptr);
  app.register_state(state);
  const auto backup = (home / "library.wlbackup").string();
  if (auto exported = backup::export_backup(*state, backup); !exported) {
    std::fprintf(stderr, "export: %s\n", exported.error().c_str());
    return 1;
  }
  std::printf("%d commands\n", n);

  Probe probe{app};
  {
    std::atomic<bool> listed{false};
    const auto t0 = Clock::now();
    probe.invoke("list_commands", "{}", &listed);
    probe.poll_until(listed, false);
    probe.report("loading", ms(Clock::now() - t0));
  }
  {
    std::atomic<bool> restored{false};
    const auto t0 = Clock::now();
    probe.invoke("restore_backup",
                 R"({"path":")" + backup +
                     R"(","includeCommands":true,"includeTimers":true,"includeGiveaways":true,)"
                     R"("includeAutomations":true,"includeVariables":true,"replace":true})",
                 &restored);
    probe.poll_until(restored, true);
    probe.report("restore", ms(Clock::now() - t0));
  }
  runtime.stop();
  fs::remove_all(home);
  return 0;
}

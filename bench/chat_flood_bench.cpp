// A chat flood on its way to the page: the chat connection's "chat-message" events, emitted at a fixed
// rate from a runtime thread, gathered by the shell's event queue and handed to the page once per frame
// as one script (what the UI thread evaluates). Reports, per rate: lines offered, handed over and let go,
// script bytes and evaluations, CPU time per line, the queue's peak, and the process's memory before,
// during and after the flood.
//
//   chat_flood_bench [seconds per rate, default 3]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell/event_queue.hpp"

namespace {

using namespace wavelark;
using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One line as the chat connection shows it: a display name and a message of typical length.
std::string payload(std::uint64_t n) {
  nlohmann::ordered_json shown{{"message", "PogChamp that was close " + std::to_string(n) + " KEKW LUL"},
                               {"user", "viewer" + std::to_string(n % 5000)}};
  return shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void flood(int rate, double seconds) {
  shell::EventQueue queue;
  const std::vector<shell::bridge::Target> listeners = {{7, 3}};  // the dashboard's one chat listener
  std::atomic<bool> producing{true};
  std::atomic<std::uint64_t> offered{0};
  std::uint64_t handed = 0, script_bytes = 0, scripts = 0, old_bytes = 0;
  std::size_t peak_batch = 0;
  long rss_during = 0;

  const long rss_before = rss_kib();
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  std::thread producer([&] {
    const auto gap = std::chrono::nanoseconds(1'000'000'000LL / rate);
    auto next = start;
    std::uint64_t n = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
      queue.push(shell::EventQueue::kChatEvent, payload(n++));
      offered.store(n);
      next += gap;
      std::this_thread::sleep_until(next);
    }
    producing = false;
  });
  // The UI thread: one hand-over per 16 ms frame.
  while (producing || handed + queue.dropped() < offered.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    const auto batch = queue.take();
    if (batch.empty()) {
      if (!producing) break;
      continue;
    }
    peak_batch = std::max(peak_batch, batch.size());
    std::string js;
    for (const auto& [name, p] : batch) {
      const std::string one = shell::bridge::event_script(listeners, name, p);
      js += one;
      old_bytes += one.size();
    }
    script_bytes += js.size();
    ++scripts;
    handed += batch.size();
    rss_during = std::max(rss_during, rss_kib());
  }
  producer.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  const std::uint64_t total = offered.load();
  std::printf("%6d lines/s for %.1fs: offered %llu, handed to the page %llu, let go %zu\n", rate, elapsed,
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(handed), queue.dropped());
  std::printf("        scripts evaluated %llu (%.1f/s; one per line would be %d/s), largest batch %zu lines\n",
              static_cast<unsigned long long>(scripts), scripts / elapsed, rate, peak_batch);
  std::printf("        script bytes per line handed over %.1f, per line offered %.1f\n",
              handed ? double(script_bytes) / handed : 0.0, total ? double(script_bytes) / total : 0.0);
  std::printf("        CPU per line offered %.2f µs (producer and hand-over together)\n",
              total ? cpu / total * 1e6 : 0.0);
  std::printf("        RSS before %ld KiB, peak during %ld KiB, after %ld KiB\n", rss_before, rss_during, rss_kib());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  if (argc > 1 && argv[1][0] != '-') seconds = std::atof(argv[1]);
  for (int rate : {1000, 20000}) flood(rate, seconds);
  return 0;
}

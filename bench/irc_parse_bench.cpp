// Chat-line parsing throughput on one core over the captured PRIVMSG lines: items per second is lines
// parsed per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "twitch/irc/parser.hpp"

namespace {

// Every captured PRIVMSG line with the channel it was sent to.
std::vector<std::pair<std::string, std::string>> privmsg_lines() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* file : {"irc-privmsg.txt", "irc-privmsg-cheer.txt", "irc-shared-chat.txt"}) {
    std::ifstream in(std::string(WAVELARK_TESTDATA_DIR) + "/twitch/" + file);
    for (std::string line; std::getline(in, line);) {
      // Blank lines and lines starting with '#' are dropped before the search. A file that cannot
      // be opened yields no lines and no error.
      if (line.empty() || line[0] == '#') continue;
      const auto at = line.find(" PRIVMSG #");
      if (at == std::string::npos) continue;
      // The searched text is 10 characters long, so start is the first character after '#': "...
      // PRIVMSG #abc :hi" gives "abc". With no space after the name, the count wraps to a huge
      // value and substr takes the rest of the line.
      const auto start = at + 10;
      out.emplace_back(line, line.substr(start, line.find(' ', start) - start));
    }
  }
  return out;
}

void BM_ParsePrivmsg(benchmark::State& state) {
  const auto lines = privmsg_lines();
  if (lines.empty()) {
    state.SkipWithError("no PRIVMSG lines found in the test data");
    return;
  }
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const auto& [line, channel] : lines) {
      auto chat = wavelark::twitch::irc::parse_privmsg(line, channel);
      parsed += chat.has_value();
      benchmark::DoNotOptimize(chat);
    }
  }
  // Each line has to parse in each iteration: 200 lines over 1,000 iterations need parsed to be
  // 200,000. Otherwise the rate would count rejected lines as parsed ones.
  if (parsed != lines.size() * state.iterations()) state.SkipWithError("a captured line did not parse");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed([&] {
    std::int64_t bytes = 0;
    // Line ends are not counted, as getline has removed them.
    for (const auto& l : lines) bytes += static_cast<std::int64_t>(l.first.size());
    return bytes * state.iterations();
  }());
}
BENCHMARK(BM_ParsePrivmsg);

}  // namespace

BENCHMARK_MAIN();

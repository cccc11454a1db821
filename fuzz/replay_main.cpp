// Feeds every file of a fuzz target's seed folder to its entry point, once, in the ordinary build: a target
// that no longer compiles breaks the build, and one that crashes or traps on a seed fails its test.
//
//   fuzz_replay NAME FOLDER
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/replay_targets.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NAME FOLDER\n", argv[0]);
    return 2;
  }
  const std::string_view name = argv[1];
  const auto* target =
      std::find_if(std::begin(wavelark::fuzz::kReplayTargets), std::end(wavelark::fuzz::kReplayTargets),
                   [&](const auto& t) { return t.name == name; });
  if (target == std::end(wavelark::fuzz::kReplayTargets)) {
    std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(argv[2], ec))
    if (e.is_regular_file()) files.push_back(e.path());
  if (ec || files.empty()) {
    std::fprintf(stderr, "fuzz_replay: no seeds in %s\n", argv[2]);
    return 2;
  }
  std::sort(files.begin(), files.end());  // the same order every run, so a failure names the same file
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s: %s (%zu bytes)\n", argv[1], f.filename().c_str(), bytes.size());
    target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "%s: %zu seeds replayed\n", argv[1], files.size());
  return 0;
}

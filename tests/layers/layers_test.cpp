// The folders under src/ form layers that only point down (src/LAYERS).
#include <gtest/gtest.h>

#include <algorithm>

#include "layers/layers_check.hpp"
#include "support/temp_home.hpp"

namespace wavelark::test_support {
namespace {

namespace fs = std::filesystem;

TEST(Layers, EveryIncludeUnderSrcPointsDown) {
  const auto faults = layer_violations(fs::path(WAVELARK_SOURCE_DIR) / "src");
  std::string all;
  for (const auto& f : faults) all += f + "\n";
  EXPECT_TRUE(faults.empty()) << all;
}

// A small planted tree: the checker names the file and line of an upward include and of an unknown folder.
TEST(Layers, NamesAnUpwardIncludeWithItsFileAndLine) {
  TempHome tmp;
  const auto src = tmp.home() / "src";
  auto write = [&](const fs::path& rel, const std::string& text) {
    fs::create_directories((src / rel).parent_path());
    std::ofstream(src / rel) << text;
  };
  write("LAYERS", "# lowest first\nlow   # bottom\nhigh\n");
  write("low/a.hpp", "#pragma once\n#include <vector>\n#include \"low/b.hpp\"\n");
  write("high/c.cpp", "#include \"low/a.hpp\"\n");
  EXPECT_TRUE(layer_violations(src).empty());

  write("low/b.hpp", "#pragma once\n\n  #include \"high/c.hpp\"\n");
  write("stray/d.cpp", "#include \"low/a.hpp\"\n");
  write("high/e.cpp", "#include \"elsewhere/f.hpp\"\n");
  auto faults = layer_violations(src);
  std::sort(faults.begin(), faults.end());
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "high/e.cpp:1: includes \"elsewhere/…\", a folder that is not in LAYERS",
                        "low/b.hpp:3: \"low\" includes \"high/…\", which is above it in LAYERS",
                        "stray/d.cpp: folder \"stray\" is not in LAYERS",
                    }));
}

}  // namespace
}  // namespace wavelark::test_support

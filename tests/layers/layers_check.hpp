#pragma once
// Reads the layer order (src/LAYERS) and every `#include "folder/…"` under a source tree, and names each
// include that points up the order or into a folder the order does not know.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace wavelark::test_support {

// Folder name -> position in the order (0 = lowest). Comments start with '#'.
inline std::map<std::string, int> read_layers(const std::filesystem::path& file) {
  std::map<std::string, int> order;
  std::ifstream in(file);
  std::string line;
  int position = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name;
    if (words >> name) order.emplace(name, position++);
  }
  return order;
}

// One text per fault: "<file>:<line>: <what>".
inline std::vector<std::string> layer_violations(const std::filesystem::path& src) {
  const auto order = read_layers(src / "LAYERS");
  std::vector<std::string> faults;
  if (order.empty()) return {"LAYERS: no layer order found"};
  static const std::regex include_rx(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
    const auto relative = std::filesystem::relative(entry.path(), src);
    const std::string own = relative.begin()->string();
    const auto own_at = order.find(own);
    if (own_at == order.end()) {
      faults.push_back(relative.string() + ": folder \"" + own + "\" is not in LAYERS");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include_rx)) continue;
      const std::string target = m[1];
      if (target == own) continue;
      const auto target_at = order.find(target);
      const std::string where = relative.string() + ":" + std::to_string(number) + ": ";
      if (target_at == order.end())
        faults.push_back(where + "includes \"" + target + "/…\", a folder that is not in LAYERS");
      else if (target_at->second > own_at->second)
        faults.push_back(where + "\"" + own + "\" includes \"" + target + "/…\", which is above it in LAYERS");
    }
  }
  return faults;
}

}  // namespace wavelark::test_support

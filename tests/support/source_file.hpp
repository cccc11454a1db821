#pragma once
// A file of this checkout, for the tests that hold a hand-written front-end file to the C++ declarations.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace wavelark::test_support {

// The text of `relative` (from the checkout's root); none when it cannot be opened.
inline std::optional<std::string> read_source_file(std::string_view relative) {
  std::ifstream file(std::string(WAVELARK_SOURCE_DIR "/") + std::string(relative));
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace wavelark::test_support

#pragma once
// A shell whose events go nowhere: what a real shell does with them is not the measured code's cost.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/shell.hpp"

namespace wavelark::bench {

class NullShell final : public core::Shell {
 public:
  void emit(std::string_view, std::string) override {}
  void show_main() override {}
  void hide_main() override {}
  Status setup_tray() override { return {}; }
  bool install_close_hook() override { return true; }
  void quit(int) override {}
  std::filesystem::path resource_dir() const override { return "."; }
};

}  // namespace wavelark::bench

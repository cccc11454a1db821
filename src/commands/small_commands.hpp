#pragma once
// Commands too small for a module of their own.
#include <cstdint>
#include <string>

#include "app/app_state.hpp"
#include "common/result.hpp"

namespace wavelark::commands {

struct OverlayInfo {
  std::string url;  // "http://127.0.0.1:<port>/"
  std::uint16_t port = 0;
  bool running = true;
};
std::string to_json(const OverlayInfo& info);

// Marks the first-run setup as done (setting setup_complete = "1"); SQLite's text on failure.
Status complete_setup(app::AppState& state);
std::string get_app_version();
// The overlay server's address; `running` is true even when the server could not bind.
OverlayInfo get_overlay_info(app::AppState& state);

}  // namespace wavelark::commands

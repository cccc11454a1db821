#pragma once
// Commands too small for a module of their own.
#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "core/app_state.hpp"
#include "db/views.hpp"

namespace wavelark::window_api {

// Marks the first-run setup as done (setting setup_complete = "1"); SQLite's text on failure.
Status complete_setup(core::AppState& state);
std::string get_app_version();
// The overlay server's address; `running` is true even when the server could not bind.
models::OverlayInfo get_overlay_info(core::AppState& state);

}  // namespace wavelark::window_api

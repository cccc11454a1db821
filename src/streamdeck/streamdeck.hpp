#pragma once
// The Stream Deck side of the control API: installing the bundled plugin into the Stream Deck software,
// the access token, the control switch and the status the settings page shows.
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "core/app.hpp"
#include "db/views.hpp"
#include "platform/streamdeck_plugin.hpp"

namespace wavelark::streamdeck {

// 32 lower-case hex characters: a UUID v4 from the OS's secure random source without its hyphens.
std::string new_token();

// The stored token, handed to the hub; or a new one, stored together with the control switched on.
Result<std::string> ensure_token(core::AppState& state);

// Copies a folder tree; directories are not followed through links, files are.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the bundled plugin into the Plugins folder (replacing what was there), makes or reuses the token,
// switches the control on and writes the connection file.
Result<models::StreamDeckStatus> install_plugin(core::App& app, core::AppState& state);

// Switches the control API on (making a token when there is none and refreshing the connection file of an
// installed plugin) or off (token and file stay).
Result<models::StreamDeckStatus> set_control_enabled(core::AppState& state, bool enabled);

// Never fails: an unreadable setting takes its default.
models::StreamDeckStatus status(core::AppState& state);

// The path as a quoted literal for error texts: "…" with backslash escapes.
std::string quoted(const std::filesystem::path& p);

}  // namespace wavelark::streamdeck

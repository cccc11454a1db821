#pragma once
// Launch at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/com.wavelark.desktop.desktop).
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace wavelark::shell::autostart {

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path config_home();
std::filesystem::path entry_path(const std::filesystem::path& config_home);

// The entry's text: starts `executable` with no arguments.
std::string desktop_entry(const std::filesystem::path& executable);
// A path quoted for a desktop entry's Exec key.
std::string quote_exec_argument(const std::string& arg);

Status enable(const std::filesystem::path& config_home, const std::filesystem::path& executable);
Status disable(const std::filesystem::path& config_home);
// True when the entry exists and is not switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
bool is_enabled(const std::filesystem::path& config_home);

}  // namespace wavelark::shell::autostart

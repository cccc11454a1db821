#pragma once
// The per-user folders the application keeps its files in.
#include <filesystem>

namespace wavelark::platform {

// $XDG_DATA_HOME/Wavelark (default ~/.local/share/Wavelark; "./Wavelark" when neither is known). Not created.
std::filesystem::path data_dir_path();

// The same folder, created owner-only (0700) with its parents when missing. Never fails.
std::filesystem::path data_dir();

}  // namespace wavelark::platform

#pragma once
// Where the Stream Deck software looks for plugins, whether ours is installed there, and the connection file
// that tells the installed plugin where the control API listens and which token to send.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace wavelark::platform::streamdeck {

inline constexpr const char* kPluginFolderName = "com.wavelark.streamdeck.sdPlugin";

// ~/Library/Application Support/com.elgato.StreamDeck/Plugins; nothing when the home folder is unknown.
std::optional<std::filesystem::path> plugins_dir();

// The plugin's "manifest.json" is a regular file inside the installed plugin folder.
bool is_installed();

// Writes "wavelark-connection.json" (baseUrl, token, port; pretty-printed) into the installed plugin folder.
Result<std::filesystem::path> write_connection_file(std::uint16_t port, const std::string& token);

}  // namespace wavelark::platform::streamdeck

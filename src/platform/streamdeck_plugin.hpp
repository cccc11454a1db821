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

// The folder in which the host of Stream Deck plugins looks for them. macOS: ~/Library/Application
// Support/com.elgato.StreamDeck/Plugins; Windows: %APPDATA%\Elgato\StreamDeck\Plugins. On Linux the host is
// OpenDeck, which makes its folder at its first start: $XDG_CONFIG_HOME/opendeck/plugins (default
// ~/.config/opendeck/plugins), else the one of its Flatpak, ~/.var/app/me.amankhanna.opendeck/config/opendeck/
// plugins; only a folder that exists counts, since a made-up one would be read by nothing. Nothing when no
// host's folder can be found (or the home folder is unknown).
std::optional<std::filesystem::path> plugins_dir();

// What status, install and the connection file answer where plugins_dir() finds nothing.
struct Unavailable {
  const char* status;
  const char* install;
  const char* connection_file;
};
extern const Unavailable kUnavailable;

// The plugin's "manifest.json" is a regular file inside the installed plugin folder.
bool is_installed();

// Writes "wavelark-connection.json" (baseUrl, token, port; pretty-printed) into the installed plugin folder.
Result<std::filesystem::path> write_connection_file(std::uint16_t port, const std::string& token);

}  // namespace wavelark::platform::streamdeck

/*
 * Finds the folder where Stream Deck plugins live and leaves a file there telling the plugin how
 * to reach the application. The folder comes from environment variables and differs by platform,
 * as do the texts used when there is none. Both the installed check and the connection file start
 * from that folder, looked up afresh on each call, so a host installed meanwhile is noticed.
 */
#include "platform/streamdeck_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include <vector>

namespace wavelark::platform::streamdeck {

namespace {

// An empty variable counts as unset, so no path is built relative to the working directory.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

#if defined(__APPLE__) || defined(_WIN32)

const Unavailable kUnavailable{
    "Stream Deck integration is available on Windows and macOS.",
    "Stream Deck plugin install is only supported on Windows and macOS.",
    "Stream Deck is not supported on this OS (Windows and macOS only).",
};

// The path is built but not checked for existence here, unlike in the Linux variant.
std::optional<std::filesystem::path> plugins_dir() {
#if defined(__APPLE__)
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / "com.elgato.StreamDeck" / "Plugins";
#else
  auto appdata = env_path("APPDATA");
  if (!appdata) return std::nullopt;
  return *appdata / "Elgato" / "StreamDeck" / "Plugins";
#endif
}

#else

const Unavailable kUnavailable{
    "Stream Deck integration is not available on this system: OpenDeck, which runs Stream Deck plugins on "
    "Linux, was not found. Install OpenDeck, start it once, then refresh.",
    "Stream Deck plugin install is not available on this system: OpenDeck’s plugins folder was not found. "
    "Install OpenDeck, start it once, then try again.",
    "Stream Deck is not available on this system: OpenDeck’s plugins folder was not found.",
};

std::optional<std::filesystem::path> plugins_dir() {
  auto home = env_path("HOME");
  std::vector<std::filesystem::path> candidates;
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  if (auto config = env_path("XDG_CONFIG_HOME"); config && config->is_absolute())
    candidates.push_back(*config / "opendeck" / "plugins");
  else if (home)
    candidates.push_back(*home / ".config" / "opendeck" / "plugins");
  if (home) candidates.push_back(*home / ".var" / "app" / "me.amankhanna.opendeck" / "config" / "opendeck" / "plugins");
  // The first existing folder wins, so the per-user config folder goes before the one under
  // ~/.var/app. The error_code form makes an unreadable candidate count as absent instead of
  // throwing.
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(c, ec)) return c;
  }
  return std::nullopt;
}

#endif

bool is_installed() {
  auto dir = plugins_dir();
  if (!dir) return false;
  std::error_code ec;
  // Asks for the manifest, not just the folder, so an empty plugin folder does not count as
  // installed.
  return std::filesystem::is_regular_file(*dir / kPluginFolderName / "manifest.json", ec);
}

Result<std::filesystem::path> write_connection_file(std::uint16_t port, const std::string& token) {
  auto dir = plugins_dir();
  if (!dir) return fail(kUnavailable.connection_file);
  const auto plugin = *dir / kPluginFolderName;
  std::error_code ec;
  // The plugin's folder is never created here; one that cannot be examined is reported as not
  // installed too.
  if (!std::filesystem::exists(plugin, ec) || ec) return fail("Plugin is not installed yet.");

  nlohmann::ordered_json j;
  j["baseUrl"] = "http://127.0.0.1:" + std::to_string(port);
  j["token"] = token;
  j["port"] = port;
  const std::string text = j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  const auto file = plugin / "wavelark-connection.json";
  // Written beside the file and renamed over it: the plugin never reads half a file, and a link or a
  // wider mode left at the old name does not carry over. The file holds the token: owner-only.
  auto tmp = plugin / ".wavelark-connection.json.XXXXXX";
  // mkostemp overwrites the X's in this buffer, so afterwards it holds the real name that unlink
  // and rename need.
  std::string tmp_name = tmp.string();
  const int fd = ::mkostemp(tmp_name.data(), O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // Takes the error number by value, because close and unlink may change errno before the text is
  // made.
  auto discard = [&](int err) {
    ::close(fd);
    ::unlink(tmp_name.c_str());
    return fail(std::strerror(err));
  };
  if (::fchmod(fd, 0600) != 0) return discard(errno);
  std::size_t done = 0;
  // write may take only part of the text: if 60 of 100 bytes go out, the next round starts at byte
  // 60 with 40 left. An interrupted call is repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // A write error may surface only at close, so it is checked before the rename puts the file in
  // place. `discard` is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp_name.c_str());
    return fail(std::strerror(err));
  }
  if (::rename(tmp_name.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp_name.c_str());
    return fail(std::strerror(err));
  }
  return file;
}

}  // namespace wavelark::platform::streamdeck

#include "platform/paths.hpp"

#include <cstdlib>
#include <sys/stat.h>

namespace wavelark::platform {

std::filesystem::path data_dir_path() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "Wavelark";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / "Wavelark";
  return std::filesystem::path(".") / "Wavelark";
}

std::filesystem::path data_dir() {
  auto dir = data_dir_path();
  std::error_code ec;
  // The folder holds the database (with the control API token) and the logs: only the user may enter.
  if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
  return dir;
}

}  // namespace wavelark::platform

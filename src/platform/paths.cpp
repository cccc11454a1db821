#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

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
  // The folder holds the database (with the control API token) and the logs: only the user may enter.
  // Made owner-only as it is created, so it is never open to others even for a moment; a folder left by
  // an earlier build with wider rights is tightened. A symbolic link is the user's own arrangement and
  // stays as it is.
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
      ::chmod(dir.c_str(), 0700);
  }
  return dir;
}

}  // namespace wavelark::platform

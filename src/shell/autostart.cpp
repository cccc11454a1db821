/*
 * Builds the desktop entry text that starts the program at login and keeps it as one file below
 * the configuration folder. enable writes the file, disable deletes it and is_enabled reads it
 * back; all three get its place from entry_path, so they must be given the same folder. Nothing is
 * held in memory: the file is the setting.
 */
#include "shell/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/identity.hpp"

namespace wavelark::shell::autostart {

namespace fs = std::filesystem;

fs::path config_home() {
  // A relative XDG_CONFIG_HOME is passed over like an unset one. Without HOME the result is
  // relative to the working directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
  return fs::path(".config");
}

fs::path entry_path(const fs::path& home) {
  return home / "autostart" / (std::string(identity::kIdentifier) + ".desktop");
}

std::string quote_exec_argument(const std::string& arg) {
  // Inside double quotes the characters " ` $ \ need a backslash; a literal % is written %%.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  // A desktop file is read as an escaped string first, so every backslash doubles once more.
  std::string escaped;
  // Has to come after the quoting pass, since it also covers the backslashes added there: a$b is
  // "a\$b" after the first pass and "a\\$b" after this one.
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string desktop_entry(const fs::path& executable) {
  std::string exec = executable.string();
  for (char& c : exec)
    if (c == '\n' || c == '\r') c = ' ';  // a line break would end the key
  std::ostringstream s;
  s << "[Desktop Entry]\n"
    << "Type=Application\n"
    << "Version=1.0\n"
    << "Name=" << identity::kProductName << "\n"
    << "Comment=" << identity::kProductName << " starts at login\n"
    << "Exec=" << quote_exec_argument(exec) << "\n"
    << "StartupNotify=false\n"
    << "Terminal=false\n";
  return s.str();
}

Status enable(const fs::path& home, const fs::path& executable) {
  const fs::path file = entry_path(home);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << desktop_entry(executable);
    if (!out) return fail("cannot write " + tmp.string());
  }
  // Renaming within one folder swaps the new file in as a whole, so a reader finds the old entry
  // or the new one, not a half-written one.
  fs::rename(tmp, file, ec);
  if (ec) return fail("cannot write " + file.string() + ": " + ec.message());
  return {};
}

Status disable(const fs::path& home) {
  std::error_code ec;
  // Removing a file that is not there sets no error, so disabling twice succeeds.
  fs::remove(entry_path(home), ec);
  if (ec) return fail("cannot remove " + entry_path(home).string() + ": " + ec.message());
  return {};
}

bool is_enabled(const fs::path& home) {
  std::ifstream in(entry_path(home));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

}  // namespace wavelark::shell::autostart

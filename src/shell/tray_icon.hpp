#pragma once
// The logo drawn as the window's default icon and the tray icon.
#include <filesystem>
#include <string>

#include "common/result.hpp"

typedef struct _GdkPixbuf GdkPixbuf;  // NOLINT(bugprone-reserved-identifier): GDK's own name, declared ahead

namespace wavelark::shell {

// The logo at `size` x `size` pixels (RGBA); the caller owns the reference. Null when cairo fails.
GdkPixbuf* logo_pixbuf(int size);

struct TrayIconFile {
  std::string folder;  // holds <name>.png
  std::string name;
};
// Writes the 32 x 32 logo as a PNG where the tray host can read it (the runtime or cache folder).
Result<TrayIconFile> write_tray_icon();

}  // namespace wavelark::shell

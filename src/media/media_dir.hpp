#pragma once
#include <filesystem>

namespace wavelark::media {

// The media folder: "media" inside the data folder, created with its parents on every call; a failure to
// create is ignored and the path returned all the same.
std::filesystem::path media_dir();

}  // namespace wavelark::media

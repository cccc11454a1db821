/*
 * Locates the clip folder and recreates it if it vanished since the last call.
 */
#include "media/media_dir.hpp"

#include "platform/paths.hpp"

namespace wavelark::media {

std::filesystem::path media_dir() {
  auto dir = platform::data_dir() / "media";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace wavelark::media

#pragma once
// The media library: the stored copies of the user's clips in the media folder, and one clip turned into
// one play on the overlay. Takes no lock and keeps no state; file work blocks the calling thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "db/models.hpp"
#include "media/media_dir.hpp"
#include "overlay/overlay_hub.hpp"

namespace wavelark::media {

inline constexpr std::string_view kFileNotFound = "File not found";

struct ImportedClip {
  models::MediaClip clip;
  std::filesystem::path path;  // the stored copy
};

// Copies `source` into the media folder under "<new uuid>.<lower-case extension>" and builds a new clip
// for it (not stored). A copy that fails part-way leaves no file behind.
Result<ImportedClip> import_file(const std::filesystem::path& source, const std::optional<std::string>& name);
// The same into a given folder (tests).
Result<ImportedClip> import_file_into(const std::filesystem::path& folder, const std::filesystem::path& source,
                                      const std::optional<std::string>& name);

// Removes one stored file; an empty name or one holding "..", "/" or "\" is refused. Every failure is
// silent.
void delete_file(std::string_view file_name);
void delete_file_in(const std::filesystem::path& folder, std::string_view file_name);

// The play event of a clip: volume 0.0..1.0, duration at least 500, tolerance 0..120, always-show only for
// images, chroma key only for GIFs, images and videos.
overlay::OverlayPlayEvent play_event(const models::MediaClip& clip);
// Publishes the clip's play event to every connected overlay page (lost when none is connected).
void play_clip(const std::shared_ptr<overlay::OverlayHub>& hub, const models::MediaClip& clip);

}  // namespace wavelark::media

/*
 * Turns a source file into a stored clip, and a clip into a play on the overlay. An import picks
 * its table row by extension, copies the file under a fresh id and returns a clip whose kind and
 * duration come from that row; saving the clip is left to the caller. At play time the kind
 * decides which options go into the event. The clip's file name ties both halves together: it
 * names the copy on disk and ends the URL in the event.
 */
#include "media/library.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/uuid.hpp"

namespace wavelark::media {
namespace {

namespace fs = std::filesystem;

// One accepted extension, lower case and without the dot, with the kind and duration an import
// gives the clip. The duration is a preset, not read from the file.
struct TypeRow {
  std::string_view ext;
  std::string_view media_type;
  std::int64_t duration_ms;
};

constexpr std::array<TypeRow, 13> kTypes{{
    {"mp3", "sound", 8000},
    {"wav", "sound", 8000},
    {"ogg", "sound", 8000},
    {"m4a", "sound", 8000},
    {"gif", "gif", 6000},
    {"png", "image", 5000},
    {"jpg", "image", 5000},
    {"jpeg", "image", 5000},
    {"svg", "image", 5000},
    {"webp", "image", 5000},
    {"mp4", "video", 15000},
    {"mov", "video", 15000},
    {"webm", "video", 15000},
}};

// The text after the last "." of the file name; empty without one, or when it is not valid UTF-8.
std::string extension_of(const fs::path& source) {
  const std::string file = source.filename().string();
  const auto dot = file.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = file.substr(dot + 1);
  // Keeps invalid bytes out of the error text and the stored file name; the empty result matches
  // no row in kTypes.
  if (text::sanitize_utf8(ext) != ext) return {};
  return text::to_lower(ext);
}

// The file name without its extension, invalid UTF-8 replaced.
std::string stem_of(const fs::path& source) {
  const std::string file = source.filename().string();
  const auto dot = file.rfind('.');
  // Only the last dot splits, so "intro.final.mp4" gives "intro.final".
  return text::sanitize_utf8(dot == std::string::npos ? file : file.substr(0, dot));
}

// Copies in full or removes what it wrote: a half-written clip would be served as if it were whole.
Result<void> copy_whole(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (!ec) return {};
  std::error_code ignored;
  fs::remove(to, ignored);
  return fail(fmt::format("Copy failed: {}", ec.message()));
}

}  // namespace

Result<ImportedClip> import_file(const fs::path& source, const std::optional<std::string>& name) {
  return import_file_into(media_dir(), source, name);
}

Result<ImportedClip> import_file_into(const fs::path& folder, const fs::path& source,
                                      const std::optional<std::string>& name) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return fail(std::string(kFileNotFound));

  const std::string ext = extension_of(source);
  const auto row = std::find_if(kTypes.begin(), kTypes.end(), [&](const TypeRow& r) { return r.ext == ext; });
  if (row == kTypes.end())
    return fail(
        fmt::format("Unsupported file type .{}. Use sound (mp3/wav/ogg/m4a), image (png/jpg/webp), gif, "
                    "or video (mp4/webm/mov).",
                    ext));

  const std::string id = new_uuid_v4();
  const std::string file_name = fmt::format("{}.{}", id, ext);
  const fs::path dest = folder / file_name;
  // The clip is built only after a complete copy, so a returned clip has its file in place.
  if (auto copied = copy_whole(source, dest); !copied) return fail(copied.error());

  models::MediaClip clip;
  clip.id = id;
  if (name && !text::is_blank(*name)) {
    clip.name = *name;
  } else {
    clip.name = stem_of(source);
    // A file called ".mp4" has an empty stem and gets this fallback name.
    if (clip.name.empty()) clip.name = "Media";
  }
  clip.media_type = std::string(row->media_type);
  clip.file_name = file_name;
  clip.duration_ms = row->duration_ms;
  clip.volume = 80;
  clip.overlay_x = 4;
  clip.overlay_y = 2;
  clip.overlay_w = 8;
  clip.overlay_h = 5;
  clip.chroma_key.clear();
  clip.chroma_tolerance = 64;
  clip.always_show = false;
  return ImportedClip{std::move(clip), dest};
}

void delete_file(std::string_view file_name) { delete_file_in(media_dir(), file_name); }

void delete_file_in(const fs::path& folder, std::string_view file_name) {
  // Such names could lead out of the folder, and an empty one would make the path the folder
  // itself.
  if (file_name.empty() || file_name.find("..") != std::string_view::npos ||
      file_name.find_first_of("/\\") != std::string_view::npos)
    return;
  std::error_code ec;
  fs::remove(folder / fs::path(std::string(file_name)), ec);
}

overlay::OverlayPlayEvent play_event(const models::MediaClip& clip) {
  overlay::OverlayPlayEvent e;
  e.id = clip.id;
  e.name = clip.name;
  e.media_type = clip.media_type;
  e.url = "/media/" + clip.file_name;
  // A stored duration of 0 or 200 goes out as 500.
  e.duration_ms = std::max<std::int64_t>(clip.duration_ms, 500);
  // The clip holds a percentage: 80 becomes 0.8, and 150 is held at 1.0.
  e.volume = std::clamp(static_cast<double>(clip.volume) / 100.0, 0.0, 1.0);
  e.grid_x = clip.overlay_x;
  e.grid_y = clip.overlay_y;
  e.grid_w = clip.overlay_w;
  e.grid_h = clip.overlay_h;
  e.always_show = clip.media_type == "image" && clip.always_show;
  // A sound has no picture to key, so its key goes out empty whatever the clip holds.
  const bool keyed = clip.media_type == "gif" || clip.media_type == "image" || clip.media_type == "video";
  e.chroma_key = keyed ? clip.chroma_key : std::string();
  e.chroma_tolerance = std::clamp<std::int64_t>(clip.chroma_tolerance, 0, 120);
  return e;
}

void play_clip(const std::shared_ptr<overlay::OverlayHub>& hub, const models::MediaClip& clip) {
  if (!hub) return;
  hub->publish(play_event(clip));
}

}  // namespace wavelark::media

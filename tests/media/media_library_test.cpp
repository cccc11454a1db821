// The media library: importing files into the media folder, removing them, and the play events of clips.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "media/library.hpp"
#include "support/temp_home.hpp"

using namespace wavelark;
namespace fs = std::filesystem;

namespace {

// `home` must stay the first member: members initialise in declaration order, `src` is derived
// from it, and `media_dir()` is to be asked only once the temporary home is in place.
struct Folder {
  wavelark::test_support::TempHome home;
  fs::path src = home.root() / "src";
  fs::path media = media::media_dir();

  Folder() { fs::create_directories(src); }
  // The temporary stream closes at the end of its statement, so the bytes are on disk before the
  // path is returned. A second call with the same name overwrites the first file.
  fs::path file(const std::string& name, const std::string& bytes = "data") {
    std::ofstream(src / name, std::ios::binary) << bytes;
    return src / name;
  }
  // Counts every entry directly in the media folder whatever its name, so a partial copy left
  // behind would show up too.
  std::size_t stored() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(media), fs::directory_iterator()));
  }
};

}  // namespace

TEST(MediaImport, TypesAndDefaultsComeFromTheLowerCasedExtension) {
  Folder f;
  struct Case {
    const char* file;
    const char* type;
    std::int64_t duration;
    const char* ext;
  } cases[] = {
      {"horn.MP3", "sound", 8000, "mp3"},   {"a.wav", "sound", 8000, "wav"},   {"a.ogg", "sound", 8000, "ogg"},
      {"a.m4a", "sound", 8000, "m4a"},      {"dance.gif", "gif", 6000, "gif"}, {"pic.JPG", "image", 5000, "jpg"},
      {"a.jpeg", "image", 5000, "jpeg"},    {"a.png", "image", 5000, "png"},   {"logo.svg", "image", 5000, "svg"},
      {"a.webp", "image", 5000, "webp"},    {"a.mp4", "video", 15000, "mp4"},  {"a.mov", "video", 15000, "mov"},
      {"a.b.webm", "video", 15000, "webm"},
  };
  for (const auto& c : cases) {
    // Each source holds its own name as content, which lets the byte comparison below tell the
    // thirteen files apart.
    auto got = media::import_file(f.file(c.file, c.file), std::nullopt);
    ASSERT_TRUE(got) << c.file << ": " << got.error();
    const auto& clip = got->clip;
    EXPECT_EQ(clip.media_type, c.type) << c.file;
    EXPECT_EQ(clip.duration_ms, c.duration) << c.file;
    // The stored name comes from the new id and the last extension in lower case: `horn.MP3` ends
    // in `.mp3`, and `a.b.webm` in `.webm`.
    EXPECT_EQ(clip.file_name, clip.id + "." + c.ext);
    EXPECT_EQ(got->path, f.media / clip.file_name);
    EXPECT_EQ(wavelark::test_support::TempHome::read_file(got->path), c.file);  // the source's bytes
    EXPECT_TRUE(fs::exists(f.src / c.file));                                    // a copy, not a move
    EXPECT_EQ(clip.volume, 80);
    EXPECT_EQ(std::tie(clip.overlay_x, clip.overlay_y, clip.overlay_w, clip.overlay_h),
              std::make_tuple(std::int64_t{4}, std::int64_t{2}, std::int64_t{8}, std::int64_t{5}));
    EXPECT_EQ(clip.chroma_key, "");
    EXPECT_EQ(clip.chroma_tolerance, 64);
    EXPECT_FALSE(clip.always_show);
  }
  // One stored file per import and nothing besides.
  EXPECT_EQ(f.stored(), std::size(cases));
}

TEST(MediaImport, NamesAndRefusals) {
  Folder f;
  const auto horn = f.file("Air horn.mp3");
  // A given name is kept as it is, outer spaces included; one of only white space counts as not
  // given, and the file's stem is used.
  EXPECT_EQ(media::import_file(horn, "  Big Horn ")->clip.name, "  Big Horn ");
  EXPECT_EQ(media::import_file(horn, " \t ")->clip.name, "Air horn");
  EXPECT_EQ(media::import_file(horn, std::nullopt)->clip.name, "Air horn");
  // Nothing is left before the extension here, so the fixed fallback name applies.
  EXPECT_EQ(media::import_file(f.file(".mp3"), std::nullopt)->clip.name, "Media");
  // The byte 0xFF is never valid in UTF-8; it is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(media::import_file(f.file("bad\xff.mp3"), std::nullopt)->clip.name, "bad\xEF\xBF\xBD");

  // Importing one source twice gives two ids and so two files; neither copy overwrites the other.
  auto a = media::import_file(horn, std::nullopt), b = media::import_file(horn, std::nullopt);
  EXPECT_NE(a->clip.id, b->clip.id);
  // Taken after the seven successful imports, so that any file stored by a refused one changes the
  // count.
  const auto before = f.stored();

  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {f.src / "missing.mp3", "File not found"},
      {f.src, "File not found"},
      {f.file("notes.txt"),
       "Unsupported file type .txt. Use sound (mp3/wav/ogg/m4a), image (png/jpg/webp), gif, or "
       "video (mp4/webm/mov)."},
      {f.file("README"),
       "Unsupported file type .. Use sound (mp3/wav/ogg/m4a), image (png/jpg/webp), gif, or "
       "video (mp4/webm/mov)."},
  };
  // A folder is refused with the same text as a missing file. `README` has no extension, so the
  // message shows the bare dot followed by the sentence's full stop.
  for (const auto& c : cases) {
    auto got = media::import_file(c.path, std::nullopt);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_EQ(f.stored(), before);
}

TEST(MediaImport, AFailedCopyLeavesNoFileBehind) {
  Folder f;
  // A destination that cannot be written: the folder is a file.
  const auto blocked = f.home.root() / "blocked";
  std::ofstream(blocked) << "x";
  auto got = media::import_file_into(blocked, f.file("a.mp3"), std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Copy failed: ")) << got.error();

  // A copy that fails part-way: this process may write no file beyond 4 KiB, the source has 64 KiB.
  const auto big = f.file("big.mp3", std::string(64 * 1024, 'x'));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write fails with an error the import can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, because an ordinary process could not raise a lowered hard
  // limit again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  got = media::import_file_into(f.media, big, std::nullopt);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  // Checked only after the limit and the handler are restored: a failed ASSERT returns from the
  // test at once and would leave both in force for later tests.
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Copy failed: ")) << got.error();
  EXPECT_EQ(f.stored(), 0u);
}

TEST(MediaDelete, RemovesOnlyPlainNamesInsideTheFolder) {
  Folder f;
  // Sits one level above the media folder, exactly where `../keep.mp3` would lead.
  const auto kept = f.home.data_dir() / "keep.mp3";
  std::ofstream(kept) << "x";
  std::ofstream(f.media / "a..b.mp3") << "x";
  std::ofstream(f.media / "gone.mp3") << "x";
  // `a..b.mp3` does exist in the folder but stays, since two dots anywhere in a name are enough to
  // refuse it. A missing file is passed over quietly.
  for (const char* name : {"", "..", "../keep.mp3", "a..b.mp3", "sub/x", "sub\\x", "/etc/passwd", "missing.mp3"})
    media::delete_file(name);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(f.media / "a..b.mp3"));
  media::delete_file("gone.mp3");
  EXPECT_FALSE(fs::exists(f.media / "gone.mp3"));
}

// Volume is limited to 0–100 and divided by 100, so 150 gives 1.0 and -5 gives 0.0. Durations
// below 500 ms become 500, while 501 stays; tolerance is held within 0–120. Of these types only an
// image keeps `always_show`, and only a sound loses its chroma key.
TEST(MediaPlay, EventFieldsAreLimitedAndFilteredByType) {
  models::MediaClip clip;
  clip.id = "id1";
  clip.name = "Clip";
  clip.file_name = "id1.png";
  clip.overlay_x = 20;
  clip.overlay_y = -3;
  clip.overlay_w = 0;
  clip.overlay_h = 99;
  clip.chroma_key = "#00ff00";
  clip.always_show = true;

  struct Case {
    const char* type;
    std::int64_t volume, duration, tolerance;
    double want_volume;
    std::int64_t want_duration, want_tolerance;
    bool want_always;
    const char* want_key;
  } cases[] = {
      {"image", 80, 0, 200, 0.8, 500, 120, true, "#00ff00"},
      {"gif", 150, 499, -1, 1.0, 500, 0, false, "#00ff00"},
      {"video", -5, 501, 64, 0.0, 501, 64, false, "#00ff00"},
      {"sound", 100, 8000, 64, 1.0, 8000, 64, false, ""},
  };
  for (const auto& c : cases) {
    clip.media_type = c.type;
    clip.volume = c.volume;
    clip.duration_ms = c.duration;
    clip.chroma_tolerance = c.tolerance;
    const auto e = media::play_event(clip);
    EXPECT_DOUBLE_EQ(e.volume, c.want_volume) << c.type;
    EXPECT_EQ(e.duration_ms, c.want_duration) << c.type;
    EXPECT_EQ(e.chroma_tolerance, c.want_tolerance) << c.type;
    EXPECT_EQ(e.always_show, c.want_always) << c.type;
    EXPECT_EQ(e.chroma_key, c.want_key) << c.type;
    EXPECT_EQ(e.url, "/media/id1.png");
    // The grid values pass through unchanged, even those off any sensible grid such as -3 or 99.
    EXPECT_EQ(std::tie(e.grid_x, e.grid_y, e.grid_w, e.grid_h),
              std::make_tuple(std::int64_t{20}, std::int64_t{-3}, std::int64_t{0}, std::int64_t{99}));
  }

  auto hub = std::make_shared<overlay::OverlayHub>("media", 0);
  // The page subscribes before the clip is played, and the frame must be there as soon as
  // `play_clip` returns, as nothing here waits for it.
  auto page = hub->subscribe();
  media::play_clip(hub, clip);
  std::string frame;
  std::uint64_t lagged = 0;
  ASSERT_TRUE(page->try_next(frame, lagged));
  // `clip` still carries the last row of the table, hence "sound".
  EXPECT_EQ(nlohmann::json::parse(frame)["mediaType"], "sound");
}

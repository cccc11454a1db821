// The media route's rules without a network: Range parsing, content types and the id check.
#include <gtest/gtest.h>

#include <fstream>

#include "overlay/media_route.hpp"
#include "support/temp_home.hpp"

namespace wavelark::overlay {
namespace {

// Calls parse_range, media_content_type and serve_media directly, so no socket is opened. Range
// results pass through show, which turns the three possible outcomes into short text that one
// table can compare. The MediaFolder fixture then puts small files in a temporary folder with a
// hub over it, and serve_media's answers are judged by status, body, headers and the offset and
// length of the file slice.
std::string show(const RangeRequest& r) {
  if (std::holds_alternative<WholeFile>(r)) return "whole";
  if (std::holds_alternative<Unsatisfiable>(r)) return "416";
  const auto& b = std::get<ByteRange>(r);
  // Both bounds are inclusive: "0-0" is one byte, and all of a 1000-byte file is "0-999".
  return std::to_string(b.start) + "-" + std::to_string(b.end);
}

// "whole" means the header is ignored, "416" that it asks for bytes but yields no usable range. A
// suffix counts back from the end: "bytes=-100" of 1000 starts at 1000 - 100 = 900, and
// "bytes=-2000" stops at 0. An end past the file is cut to size - 1, so "bytes=500-99999" gives
// 500-999.
TEST(MediaRange, EdgeValues) {
  constexpr std::uint64_t k1000 = 1000;
  struct Case {
    const char* header;  // nullptr: no Range header
    std::uint64_t size;
    std::string want;
  } cases[] = {
      {nullptr, k1000, "whole"},
      {"bytes=0-", k1000, "0-999"},
      {"bytes=0-0", k1000, "0-0"},
      {"bytes=999-", k1000, "999-999"},
      {"bytes=999-999", k1000, "999-999"},
      {"bytes=500-99999", k1000, "500-999"},
      {"bytes=-100", k1000, "900-999"},
      {"bytes=-1000", k1000, "0-999"},
      {"bytes=-2000", k1000, "0-999"},
      {"bytes=1000-", k1000, "416"},
      {"bytes=1000-1000", k1000, "416"},
      {"bytes=5-4", k1000, "416"},
      {"bytes=0-1,5-9", k1000, "0-1"},
      {"bytes= 0-1 , 5-9", k1000, "0-1"},
      {"bytes=0-5\t", k1000, "0-5"},
      {"bytes=+5-+9", k1000, "5-9"},
      {"bytes=-+5", k1000, "995-999"},
      {"bytes=+-5", k1000, "416"},
      {"bytes=--5", k1000, "416"},
      {"bytes=-", k1000, "416"},
      {"bytes=-+", k1000, "416"},
      {"bytes=-0", k1000, "416"},
      {"bytes=5", k1000, "416"},
      {"bytes=", k1000, "416"},
      {"bytes=1 -2", k1000, "416"},
      {"bytes=0x10-", k1000, "416"},
      {"bytes=,0-5", k1000, "416"},
      {"  bytes=0-5", k1000, "416"},  // counted as bytes, but not well-formed
      {"bytes=18446744073709551615-", k1000, "416"},
      {"bytes=18446744073709551616-", k1000, "416"},  // 2^64: overflow
      {"bytes=0-18446744073709551615", k1000, "0-999"},
      {"bytes=0-18446744073709551616", k1000, "416"},
      {"bytes=-18446744073709551615", k1000, "0-999"},
      {"bytes=-99999999999999999999999", k1000, "416"},
      {"items=0-5", k1000, "whole"},
      {"BYTES=0-5", k1000, "whole"},
      {"", k1000, "whole"},
      {"bytes=0-5\x01", k1000, "whole"},
      {"bytes=0-5\xC3\xA9", k1000, "whole"},
      {"bytes=0-", 0, "416"},
      {"bytes=-5", 0, "416"},
      {nullptr, 0, "whole"},
      {"bytes=-1", 1ull << 63, std::to_string((1ull << 63) - 1) + "-" + std::to_string((1ull << 63) - 1)},
      {"bytes=4294967296-", 4294967306ull, "4294967296-4294967305"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    // Presence is passed apart from the value, so a missing header and an empty one are separate
    // inputs, although both give the whole file.
    EXPECT_EQ(show(parse_range(c.header != nullptr, c.header ? c.header : "", c.size)), c.want);
  }
}

// Only the last extension counts, so "a.mp3.exe" is not audio. The "\xff" row puts a byte outside
// ASCII through the case-insensitive comparison.
TEST(MediaContentType, ByExtensionInAnyCase) {
  struct Case {
    const char* file;
    const char* type;
  } cases[] = {
      {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.ogg", "audio/ogg"},
      {"a.m4a", "audio/mp4"},
      {"a.MP4", "video/mp4"},
      {"a.mov", "video/quicktime"},
      {"a.webm", "video/webm"},
      {"a.gif", "image/gif"},
      {"a.Png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},
      {"noext", "application/octet-stream"},
      {"a.txt", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.mp3.exe", "application/octet-stream"},
      {"a.\xff", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_content_type(c.file), c.type) << c.file;
}

// Names are compared exactly, case included, and the first match wins. A missing header is
// nullopt, which stays distinct from one with an empty value.
std::optional<std::string> header_of(const net::ServerResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

class MediaFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    // The folders must exist before write runs, because ofstream does not create them and write
    // does not report a failed open. "sub.d" is a folder that the id "sub" matches once its
    // extension is left off.
    std::filesystem::create_directories(dir_ / "sub.d");
    write("3f2a.mp3", std::string(1000, 'x'));
    write("clip-1_B.MP4", "video");
    write("noext", "");
    hub_ = std::make_shared<OverlayHub>(dir_, 0);
  }
  // The temporary stream closes at the end of the statement, so the data is in the file before the
  // next serve_media call.
  void write(const std::string& name, const std::string& data) { std::ofstream(dir_ / name, std::ios::binary) << data; }

  // Declared first and so destroyed last, after the hub that points into this folder.
  test_support::TempHome home_;
  std::filesystem::path dir_;
  std::shared_ptr<OverlayHub> hub_;
};

TEST_F(MediaFolder, FindsFilesWithAndWithoutTheirExtension) {
  for (const char* id : {"3f2a.mp3", "3f2a"}) {
    SCOPED_TRACE(id);
    auto r = serve_media(id, *hub_, {});
    EXPECT_EQ(r.status, 200);
    // The type comes from the file that was found, since the id "3f2a" has no extension to go by.
    EXPECT_EQ(header_of(r, "Content-Type"), "audio/mpeg");
    EXPECT_EQ(header_of(r, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header_of(r, "Cache-Control"), "no-cache");
    ASSERT_TRUE(r.file.has_value());
    EXPECT_EQ(r.file->offset, 0u);
    EXPECT_EQ(r.file->length, 1000u);
  }
  // The file holds the 5 bytes of "video", so "bytes=1-" is 1-4. The header name is lower case
  // here and "Range" further down; both must be recognised.
  auto video = serve_media("clip-1_B", *hub_, {{"range", "bytes=1-"}});
  EXPECT_EQ(video.status, 206);
  EXPECT_EQ(header_of(video, "Content-Type"), "video/mp4");
  EXPECT_EQ(header_of(video, "Content-Range"), "bytes 1-4/5");

  auto empty = serve_media("noext", *hub_, {});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(header_of(empty, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(empty.file->length, 0u);
  // An empty file has no byte 0, so even "bytes=0-" cannot be met, while the same request without
  // a range gets 200.
  auto empty_range = serve_media("noext", *hub_, {{"Range", "bytes=0-"}});
  EXPECT_EQ(empty_range.status, 416);
  EXPECT_EQ(header_of(empty_range, "Content-Range"), "bytes */0");
}

TEST_F(MediaFolder, RefusesBadIdsAndMissingFiles) {
  struct Case {
    // A std::string rather than a char pointer, so the row built with an explicit length keeps its
    // embedded zero byte.
    std::string id;
    int status;
    std::string body;
  } cases[] = {
      {"a b", 400, "invalid id"},
      {"a/b", 400, "invalid id"},
      {"a%b", 400, "invalid id"},
      {"../3f2a.mp3", 400, "invalid id"},
      {"..", 400, "invalid id"},
      {"a..b", 400, "invalid id"},
      {"3f2a..", 400, "invalid id"},
      {"\xC3\xA9", 400, "invalid id"},
      {std::string("a\0b", 3), 400, "invalid id"},
      {"missing", 404, "media not found"},
      {".mp3", 404, "media not found"},
      {"3f2", 404, "media not found"},  // a prefix without the dot is not the file
      {"sub", 404, "read failed"},      // a folder is never served
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = serve_media(c.id, *hub_, {});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_FALSE(r.file.has_value());
    EXPECT_EQ(header_of(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header_of(r, "Accept-Ranges"), std::nullopt);
  }
  // A dot and an extension alone is a valid id, served when such a file exists.
  write(".mp3", "abc");
  // The table above expects 404 for this same id, so the file must not be written before that loop
  // has run.
  EXPECT_EQ(serve_media(".mp3", *hub_, {}).status, 200);

  // A folder that does not exist gives the same answer as a missing file.
  OverlayHub gone(home_.root() / "no-such-folder", 0);
  EXPECT_EQ(serve_media("3f2a", gone, {}).body, "media not found");
}

}  // namespace
}  // namespace wavelark::overlay

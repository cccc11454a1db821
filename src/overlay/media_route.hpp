#pragma once
// "/media/{id}": hands the overlay page the file of a clip, with single byte ranges for audio and video.
// Read-only; the media folder is flat and only its direct entries are served.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_server.hpp"
#include "overlay/overlay_hub.hpp"

namespace wavelark::overlay {

// The Content-Type of a media file from its extension (any letter case); "application/octet-stream"
// when there is none or it is not one of ours.
std::string media_content_type(const std::filesystem::path& file);

// What a Range header asks of a file of `size` bytes.
struct WholeFile {};
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};
struct Unsatisfiable {};
using RangeRequest = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// `header` is the Range header's value (std::nullopt-like empty view when absent: pass `present` false).
// Only the first range of a list counts; headers in another unit, or with bytes outside printable ASCII
// and tab, are ignored (the whole file).
RangeRequest parse_range(bool present, std::string_view header, std::uint64_t size);

// The answer for one file: 200 with the whole file, 206 with one range, 416, or 404 "read failed".
// The body is streamed from the file by the server, never read into memory.
net::ServerResponse file_response(const std::filesystem::path& file, const net::HeaderList& headers);

// The route: checks `id` (already percent-decoded), finds the file in the hub's media folder (exactly, or
// as `id` + "." + any extension) and answers with file_response.
net::ServerResponse serve_media(std::string_view id, const OverlayHub& hub, const net::HeaderList& headers);

}  // namespace wavelark::overlay

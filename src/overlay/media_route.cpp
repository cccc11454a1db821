#include "overlay/media_route.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.hpp"

namespace wavelark::overlay {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An optional "+", then decimal digits only; no overflow.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::string_view> first_header(const net::HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return std::string_view(v);
  return std::nullopt;
}

net::ServerResponse text_answer(int status, std::string body) {
  return net::ServerResponse::text(status, std::move(body));
}

}  // namespace

std::string media_content_type(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"m4a", "audio/mp4"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"gif", "image/gif"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"", "application/octet-stream"},
  }};
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  ext = text::ascii_lower(ext);
  for (const auto& [e, type] : kTypes)
    if (!e.empty() && e == ext) return std::string(type);
  return "application/octet-stream";
}

RangeRequest parse_range(bool present, std::string_view value, std::uint64_t size) {
  if (!present) return WholeFile{};
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return WholeFile{};
  if (!trim(value).starts_with("bytes=")) return WholeFile{};
  // From here on a fault is the client's: 416.
  if (!value.starts_with("bytes=")) return Unsatisfiable{};
  std::string_view first = trim(value.substr(6));
  first = trim(first.substr(0, first.find(',')));
  const auto dash = first.find('-');
  if (dash == std::string_view::npos) return Unsatisfiable{};
  const std::string_view start_text = first.substr(0, dash), end_text = first.substr(dash + 1);

  if (!start_text.empty()) {
    auto start = parse_number(start_text);
    if (!start || *start >= size) return Unsatisfiable{};
    std::uint64_t end = size - 1;
    if (!end_text.empty()) {
      auto e = parse_number(end_text);
      if (!e) return Unsatisfiable{};
      end = std::min(*e, size - 1);
    }
    if (end < *start) return Unsatisfiable{};
    return ByteRange{*start, end};
  }
  auto suffix = parse_number(end_text);
  if (!suffix || *suffix == 0 || size == 0) return Unsatisfiable{};
  return ByteRange{*suffix > size ? 0 : size - *suffix, size - 1};
}

namespace {

// Answers from a file already open; `st` is its metadata (one fstat serves the type check and the size).
net::ServerResponse answer_file(const net::OpenFile& file, const struct stat& st, const std::filesystem::path& path,
                                const net::HeaderList& headers) {
  // A directory opens and has a size, but reading it fails; that has to be known before the status line
  // goes out, since the body is streamed after it.
  if (!S_ISREG(st.st_mode)) return text_answer(404, "read failed");
  const auto size = static_cast<std::uint64_t>(st.st_size);

  net::ServerResponse r;
  r.header("Content-Type", media_content_type(path))
      .header("Accept-Ranges", "bytes")
      .header("Cache-Control", "no-cache");

  auto range_header = first_header(headers, "Range");
  auto range = parse_range(range_header.has_value(), range_header.value_or(""), size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    r.status = 416;
    r.header("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  // Reads are positional, so there is no seek that could fail here; a read that fails after the headers
  // went out ends the connection (see net::FileBody).
  if (auto* br = std::get_if<ByteRange>(&range)) {
    r.status = 206;
    r.header("Content-Range",
             "bytes " + std::to_string(br->start) + "-" + std::to_string(br->end) + "/" + std::to_string(size));
    r.file = net::FileBody{file, br->start, br->end - br->start + 1};
    return r;
  }
  r.status = 200;
  r.file = net::FileBody{file, 0, size};
  return r;
}

}  // namespace

net::ServerResponse file_response(const std::filesystem::path& file, const net::HeaderList& headers) {
  auto opened = net::OpenFile::open(file);
  if (!opened) return text_answer(404, "read failed");
  struct stat st {};
  if (::fstat(opened->fd(), &st) != 0) return text_answer(404, "read failed");
  return answer_file(*opened, st, file, headers);
}

net::ServerResponse serve_media(std::string_view id, const OverlayHub& hub, const net::HeaderList& headers) {
  const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
  if (!allowed || id.find("..") != std::string_view::npos) return text_answer(400, "invalid id");

  const auto& dir = hub.media_dir();
  std::error_code ec;
  // The usual request names the stored file exactly: open it straight away (one lookup, symbolic links
  // followed) and only list the folder when that is not a regular file.
  const auto exact = dir / std::string(id);
  if (auto opened = net::OpenFile::open(exact)) {
    struct stat st {};
    if (::fstat(opened->fd(), &st) == 0 && S_ISREG(st.st_mode)) return answer_file(*opened, st, exact, headers);
  }

  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return text_answer(404, "media not found");
  const std::string with_dot = std::string(id) + ".";
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = text::sanitize_utf8(it->path().filename().string());
    if (name == id || name.starts_with(with_dot)) return file_response(it->path(), headers);
  }
  return text_answer(404, "media not found");
}

}  // namespace wavelark::overlay

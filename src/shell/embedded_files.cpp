/*
 * Finds the stored file for a request path, decompresses it and names its content type. serve
 * normalises the path, tries up to four names in the table by exact comparison and unpacks the
 * first that exists. The table is only read and each answer is a new copy, so every request pays
 * for decompression again.
 */
#include "shell/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace wavelark::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

std::optional<std::string> unpack(const EmbeddedFile& f) {
  std::string out(f.size, '\0');
  // Goes in as the room in out and comes back as the bytes written; a length other than the
  // recorded one counts as a failure.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(f.packed_size, f.data, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != f.size)
    return std::nullopt;
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's own step this passes the whole sequence, so decoded text is not decoded
        // again: %2541 gives %41.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
  }};
  // The comparison is case-sensitive and includes the dot: x.json does not match .js, and
  // index.js.map gets application/json.
  for (const auto& [ext, type] : kTypes)
    if (ends_with(path, ext)) return std::string(type);
  return "application/octet-stream";
}

std::optional<ServedFile> serve(std::span<const EmbeddedFile> files, std::string_view request_path) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    // For /settings the names are /settings, /settings.html, /settings/index.html and /index.html.
    // The type comes from the name that matched, so the boot page goes out as text/html.
    if (const EmbeddedFile* f = find(files, c)) {
      auto body = unpack(*f);
      // A file that does not unpack ends the search; later names are not tried.
      if (!body) return std::nullopt;
      return ServedFile{c, content_type_for(c), std::move(*body)};
    }
  }
  return std::nullopt;
}

}  // namespace wavelark::shell

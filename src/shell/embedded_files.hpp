#pragma once
// The front-end files carried inside the executable, Brotli-compressed, and how a request is answered
// from them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wavelark::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js", ...
  const unsigned char* data;
  std::size_t packed_size;
  std::size_t size;
};

// The files built into this executable (generated at build time).
std::span<const EmbeddedFile> embedded_files();

struct ServedFile {
  std::string path;          // the file that answers, e.g. "/index.html"
  std::string content_type;  // "text/html", "text/javascript", ...
  std::string body;          // decompressed
};

// Answers a request path ("/settings", "/assets/x.js", "/") from `files`: the file itself, then the
// path with ".html", then with "/index.html", and finally the boot page "index.html", so every route of
// the front end's router gets the boot page. Nothing only when even "index.html" is missing (or a stored
// file does not decompress).
std::optional<ServedFile> serve(std::span<const EmbeddedFile> files, std::string_view request_path);

// Decodes %XX sequences; a malformed sequence is kept as it is.
std::string percent_decode(std::string_view text);
std::string content_type_for(std::string_view path);

}  // namespace wavelark::shell

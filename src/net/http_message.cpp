// The parts of the HTTP server layer that need no networking: request and answer helpers, the file an
// answer streams from, and path-segment decoding (kept apart so they build without Beast).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.hpp"
#include "net/http_server.hpp"

namespace wavelark::net {

// The first match wins. The view points at the stored header value, so it must not outlive the
// request.
std::optional<std::string_view> ServerRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return std::string_view(v);
  return std::nullopt;
}

Result<OpenFile> OpenFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  OpenFile f;
  // Copies of an OpenFile share this pointer, so the descriptor is closed once, when the last copy
  // goes.
  f.fd_ = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
  return f;
}

Result<std::uint64_t> OpenFile::size() const {
  struct stat st {};
  // Asks the descriptor, not the path, so the size belongs to the opened file even if the path was
  // replaced since. Without a descriptor the error is EBADF.
  if (!fd_ || ::fstat(*fd_, &st) != 0) return fail(std::strerror(fd_ ? errno : EBADF));
  return static_cast<std::uint64_t>(st.st_size);
}

ServerResponse ServerResponse::text(int status, std::string body) {
  ServerResponse r{
      .status = status, .headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = std::move(body)};
  return r;
}

ServerResponse ServerResponse::json(int status, std::string body) {
  ServerResponse r{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
  return r;
}

ServerResponse ServerResponse::empty(int status) { return ServerResponse{.status = status}; }

// Decodes one path segment: "a%20b" gives "a b", and "+" stays as it is. "%2F" gives a slash, so a
// check for separators has to look at the result, not the input.
std::optional<std::string> percent_decode_segment(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two digits must follow the sign: "%4" is refused (0 + 2 >= 2), while "%41" passes and gives
    // "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the whole result because one character can span several escapes: "%C3%A9" is
  // accepted, "%C3" alone is not.
  if (text::sanitize_utf8(out) != out) return std::nullopt;
  return out;
}

}  // namespace wavelark::net

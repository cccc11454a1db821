/*
 * Turns a list of names and contents into a finished ZIP archive, as bytes in memory or as a file.
 * The archive is assembled in a libzip buffer, written out by closing it, and read back into a
 * string, which the file writer puts on disk in place of any old content.
 */
#pragma once
// Builds small ZIP archives for tests, entry by entry, with libzip.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavelark::test_support {

struct ZipEntry {
  std::string name;
  std::string content;
  bool encrypted = false;  // AES-256 with the password "secret"
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close gives up the archive's reference to this buffer; the extra one taken here keeps it
  // readable afterwards.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open_from_source");
  for (const auto& e : entries) {
    // The last 0 leaves ownership with the caller: libzip reads e.content only when zip_close
    // runs, so the entries must stay alive and unchanged until then.
    zip_source_t* data = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    // Names are stored as given (backslashes included).
    const zip_int64_t idx = zip_file_add(z, e.name.c_str(), data, ZIP_FL_ENC_RAW);
    if (idx < 0) throw std::runtime_error(zip_strerror(z));
    if (e.encrypted && zip_file_set_encryption(z, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, "secret") != 0)
      throw std::runtime_error(zip_strerror(z));
  }
  if (zip_close(z) != 0) throw std::runtime_error(zip_strerror(z));
  zip_stat_t st;
  zip_stat_init(&st);
  zip_source_stat(out, &st);
  zip_source_open(out);
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  write_bytes(path, make_zip(entries));
}

}  // namespace wavelark::test_support

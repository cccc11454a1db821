#pragma once
// ZIP archives as the backup and the import meet them: read whole entries into memory (nothing is ever
// extracted to disk), with caps on what an archive may unpack to, and write a one-entry archive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wavelark::backup {

// An entry that unpacks to more than this is refused before it is read to its end (a zip bomb). It is also
// the most a backup's document may hold, which export checks before it writes, so that every backup it
// writes can be restored: 100,000 commands with 500-character responses take about 73 MB.
inline constexpr std::uint64_t kMaxEntryBytes = 128u << 20;
// What all entries read through one open archive may unpack to together.
inline constexpr std::uint64_t kMaxArchiveBytes = 256u << 20;
static_assert(kMaxArchiveBytes >= kMaxEntryBytes);
// Real archives (a backup, a bot export) hold a handful of entries; lookups walk the directory.
inline constexpr std::size_t kMaxEntries = 4096;

class ZipReader {
 public:
  // Opens a regular file (the operating system's text when that fails) as a ZIP archive.
  static Result<ZipReader> open(const std::filesystem::path& path);
  // An archive held in memory.
  static Result<ZipReader> from_bytes(std::string bytes);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Entries in central-directory order, by their stored names.
  std::size_t size() const;
  const std::string& name(std::size_t index) const;

  // Opens the entry without a password and closes it again: an encrypted entry, one whose compression
  // method cannot be read or one with a damaged header fails here.
  Status check(std::size_t index);
  // The whole entry as UTF-8 text; refused when it is not UTF-8, damaged (checksum, sizes) or too big.
  Result<std::string> read_text(std::size_t index);

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A ZIP archive, in memory, of one deflated entry with fixed metadata: the time stamp 1980-01-01 00:00:00,
// Unix permissions 0644, no extra fields, no comment.
Result<std::string> zip_one_entry(std::string_view entry_name, std::string_view content);

// Writes `bytes` to a new file beside `target` and renames it over `target`, so that a failure leaves
// whatever was there before untouched. A symbolic link at `target` is followed: the file it names is
// replaced and the link stays. An existing file keeps its permission bits; a new one gets 0666 less the
// process's umask.
Status replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace wavelark::backup

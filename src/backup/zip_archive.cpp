/*
 * Reads ZIP entries into memory through libzip, builds a one-entry archive in memory and puts
 * bytes in place of a file on disk. Both ways of opening an archive go through open_source and
 * Impl::list, which fills the lists that later calls index. Reads through one ZipReader add to a
 * shared count of unpacked bytes, so what a call may still read depends on the calls before it.
 * Writing is two independent steps: zip_one_entry returns finished bytes, and replace_file swaps
 * bytes in through a temporary file and a rename.
 */
#include "backup/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <unicode/utf8.h>
#include <zip.h>

#include "common/text.hpp"

namespace wavelark::backup {
namespace {

std::string os_error(const std::filesystem::path& path, int err) {
  return fmt::format("Cannot open “{}”: {}", path.string(), std::strerror(err));
}

// Returns a copy, because the library's text belongs to the error object and goes with it.
std::string lib_text(zip_error_t* e) { return zip_error_strerror(e); }

std::string archive_error(zip_error_t* e) {
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_NOZIP:
      return "The file is not a ZIP archive.";
    case ZIP_ER_MEMORY:
      return "Not enough memory to read the ZIP archive.";
    default:
      return fmt::format("The ZIP archive is damaged: {}.", lib_text(e));
  }
}

// Entry names go into messages; keep them short.
std::string shown(const std::string& name) {
  if (name.size() <= 120) return name;
  // Steps back over UTF-8 continuation bytes so that no character is split. With 119 ASCII bytes
  // and then “é” at bytes 119 and 120, byte 120 is a continuation, so the cut moves to 119 and the
  // whole “é” is dropped.
  std::size_t cut = 120;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "…";
}

std::string entry_error(const std::string& name, zip_error_t* e) {
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return fmt::format("“{}” in the ZIP archive is encrypted; only archives without a password can be read.",
                         shown(name));
    case ZIP_ER_COMPNOTSUPP:
      return fmt::format("“{}” in the ZIP archive uses a compression method that cannot be read.", shown(name));
    default:
      return fmt::format("“{}” in the ZIP archive is damaged: {}.", shown(name), lib_text(e));
  }
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

struct ZipReader::Impl {
  // Must stay declared before `zip`: members are destroyed in reverse order, and the open archive
  // reads from this buffer without a copy of its own.
  std::string bytes;  // the archive itself when it is read from memory
  std::unique_ptr<zip_t, ZipCloser> zip;
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> checked;  // per entry: not yet, "" fine, else its error
  std::uint64_t unpacked = 0;                       // bytes read so far, against kMaxArchiveBytes

  Status list() {
    const zip_int64_t n = zip_get_num_entries(zip.get(), 0);
    if (n < 0 || static_cast<std::uint64_t>(n) > kMaxEntries)
      return fail(fmt::format("The ZIP archive holds more than {} entries; it is not read.", kMaxEntries));
    for (zip_int64_t i = 0; i < n; ++i) {
      // An entry without a readable name still gets a place, as an empty string, so that an index
      // into `names` is also the entry's index in the archive.
      const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
      names.emplace_back(name ? name : "");
    }
    checked.resize(names.size());
    return {};
  }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, since destroying the unique_ptr needs the complete Impl.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

namespace {

// Takes over `src` in both outcomes: an opened archive owns it, and after a failed open it is
// still ours and is freed here. Callers must not free it again.
Result<std::unique_ptr<zip_t, ZipCloser>> open_source(zip_source_t* src) {
  zip_error_t err;
  zip_error_init(&err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    std::string text = archive_error(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return fail(std::move(text));
  }
  zip_error_fini(&err);
  return std::unique_ptr<zip_t, ZipCloser>(z);
}

}  // namespace

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO given as the path cannot hang the open; only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error(path, errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return fail(os_error(path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(os_error(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  // The type is known now, so reads go back to ordinary blocking mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here the descriptor belongs to `fp`, so it is closed through fclose and no longer through
  // close.
  FILE* fp = fdopen(fd, "rb");
  if (!fp) {
    const int e = errno;
    ::close(fd);
    return fail(os_error(path, e));
  }
  zip_error_t err;
  zip_error_init(&err);
  // Covers the file from offset 0 to its end (-1). On success the source owns `fp` and closes it;
  // on failure `fp` is still ours.
  zip_source_t* src = zip_source_filep_create(fp, 0, -1, &err);
  if (!src) {
    std::string text = archive_error(&err);
    zip_error_fini(&err);
    fclose(fp);
    return fail(std::move(text));
  }
  zip_error_fini(&err);
  auto z = open_source(src);
  if (!z) return fail(z.error());
  auto impl = std::make_unique<Impl>();
  impl->zip = std::move(*z);
  if (auto listed = impl->list(); !listed) return fail(listed.error());
  return ZipReader(std::move(impl));
}

Result<ZipReader> ZipReader::from_bytes(std::string bytes) {
  auto impl = std::make_unique<Impl>();
  // Moved into its final place before data() is taken: a short string keeps its characters inside
  // the object, so a later move would leave the source pointing at the old one.
  impl->bytes = std::move(bytes);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &err);
  if (!src) {
    std::string text = archive_error(&err);
    zip_error_fini(&err);
    return fail(std::move(text));
  }
  zip_error_fini(&err);
  auto z = open_source(src);
  if (!z) return fail(z.error());
  impl->zip = std::move(*z);
  if (auto listed = impl->list(); !listed) return fail(listed.error());
  return ZipReader(std::move(impl));
}

std::size_t ZipReader::size() const { return impl_->names.size(); }
const std::string& ZipReader::name(std::size_t index) const { return impl_->names.at(index); }

Status ZipReader::check(std::size_t index) {
  auto& seen = impl_->checked.at(index);
  // Each entry is tried once; later calls repeat the stored verdict, a success as the empty string
  // and a failure as its message.
  if (!seen) {
    zip_file_t* f = zip_fopen_index(impl_->zip.get(), index, 0);
    if (f) {
      zip_fclose(f);
      seen = std::string();
    } else {
      seen = entry_error(impl_->names[index], zip_get_error(impl_->zip.get()));
    }
  }
  if (!seen->empty()) return fail(*seen);
  return {};
}

Result<std::string> ZipReader::read_text(std::size_t index) {
  const std::string& name = impl_->names.at(index);
  auto too_big = [&] {
    return fmt::format("“{}” in the ZIP archive unpacks to more than {} MB; it is not read.", shown(name),
                       kMaxEntryBytes >> 20);
  };
  auto over_budget = [] {
    return fmt::format("The ZIP archive unpacks to more than {} MB; it is not read.", kMaxArchiveBytes >> 20);
  };
  zip_stat_t st;
  zip_stat_init(&st);
  // An early refusal by the declared size, before anything is unpacked. An archive that states no
  // size goes on to the counting below. Two entries of 128 MB fill the 256 MB budget exactly and
  // pass; one more byte is refused.
  if (zip_stat_index(impl_->zip.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    if (st.size > kMaxEntryBytes) return fail(too_big());
    if (impl_->unpacked + st.size > kMaxArchiveBytes) return fail(over_budget());
  }
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(impl_->zip.get(), index, 0));
  if (!f) return fail(entry_error(name, zip_get_error(impl_->zip.get())));
  // The sizes in the directory are only claims: count what actually comes out.
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
    // Damage can show up as late as the last read, when the checksum is compared, so `out` is not
    // to be used before the loop has ended.
    if (got < 0) return fail(entry_error(name, zip_file_get_error(f.get())));
    if (got == 0) break;
    const auto n = static_cast<std::uint64_t>(got);
    // Never taken back: a refused entry, or the same entry read twice, uses up the archive's
    // budget as well.
    impl_->unpacked += n;
    if (out.size() + n > kMaxEntryBytes) return fail(too_big());
    if (impl_->unpacked > kMaxArchiveBytes) return fail(over_budget());
    out.append(buf, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, because a character may lie across two chunks.
  if (!text::is_valid_utf8(out)) return fail(fmt::format("“{}” in the ZIP archive is not UTF-8 text.", shown(name)));
  return out;
}

Result<std::string> zip_one_entry(std::string_view entry_name, std::string_view content) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!out) {
    std::string text = lib_text(&err);
    zip_error_fini(&err);
    return fail("Cannot create the ZIP archive: " + text);
  }
  zip_source_keep(out);  // read back after zip_close
  struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
  };
  // The second reference, taken by zip_source_keep. The opened archive uses up the first one when
  // it is closed or discarded, and this one keeps the finished bytes alive until they are read
  // back.
  std::unique_ptr<zip_source_t, SourceFree> keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!z) {
    std::string text = lib_text(&err);
    zip_error_fini(&err);
    return fail("Cannot create the ZIP archive: " + text);
  }
  zip_error_fini(&err);
  // Makes its own string, so it has to be called before zip_discard frees `z` and the message in
  // it.
  auto writer_error = [z] { return fmt::format("Cannot write the ZIP archive: {}", zip_strerror(z)); };
  // Only points at `content`; the bytes are read and compressed in zip_close, so the caller's
  // buffer must last until then.
  zip_source_t* data = zip_source_buffer(z, content.data(), content.size(), 0);
  const std::string name(entry_name);
  const zip_int64_t idx = data ? zip_file_add(z, name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
  if (idx < 0) {
    // zip_file_add takes over `data` only when it succeeds.
    if (data) zip_source_free(data);
    auto text = writer_error();
    zip_discard(z);
    return fail(text);
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  // DOS date 1980-01-01 (day 1, month 1, year 0), time 00:00:00: no moment of the export leaks out.
  constexpr zip_uint16_t kDosDate = (1u << 5) | 1u;
  // Level 0 means the library's default for deflate, not “stored”. The Unix file type and mode
  // belong in the upper 16 bits of the external attributes, hence the shift.
  if (zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(z, i, 0, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0) {
    auto text = writer_error();
    zip_discard(z);
    return fail(text);
  }
  // A successful close frees `z`, so nothing may touch it afterwards; a failed one leaves it to be
  // discarded.
  if (zip_close(z) != 0) {
    auto text = writer_error();
    zip_discard(z);
    return fail(text);
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0)
    return fail("Cannot read back the ZIP archive: " + lib_text(zip_source_error(out)));
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t got = zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  // A short read counts as a failure too, so a truncated archive is never returned.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    return fail("Cannot read back the ZIP archive: " + lib_text(zip_source_error(out)));
  return bytes;
}

namespace {

mode_t current_umask() {
  // Read without changing it (umask(2) would, for a moment, for every thread).
  std::ifstream status("/proc/self/status");
  std::string line;
  // The value is octal: “Umask:” followed by a tab and “0022” gives 022, as stoul skips the
  // leading blank. Without such a line the usual 022 is assumed.
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

std::string write_error(const std::filesystem::path& path, int err) {
  return fmt::format("Cannot write “{}”: {}", path.string(), std::strerror(err));
}

// Where "the file at `target`" really is: a symbolic link is followed to the file it names (which may not
// exist yet), so that the link, perhaps into a synced folder, keeps pointing at the new content.
Result<std::filesystem::path> resolve_links(std::filesystem::path target) {
  constexpr int kMaxHops = 40;  // the kernel's own limit on links in one path
  for (int hop = 0; hop < kMaxHops; ++hop) {
    struct stat st {};
    // A path that does not exist ends the walk as well, which is how a link to a file not yet
    // created resolves to that file.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return fail(write_error(target, errno));
    link.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(link);
    // A relative link counts from the directory of the link itself: /data/b.zip pointing to
    // ../sync/b.zip becomes /data/../sync/b.zip.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return fail(write_error(target, ELOOP));
}

}  // namespace

Status replace_file(const std::filesystem::path& requested, std::string_view bytes) {
  if (requested.filename().empty()) return fail(write_error(requested, EISDIR));
  auto resolved = resolve_links(requested);
  if (!resolved) return fail(resolved.error());
  const std::filesystem::path& target = *resolved;
  if (target.filename().empty()) return fail(write_error(requested, EISDIR));
  // The temporary file goes into the target's own directory, because rename cannot move a file
  // across file systems.
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  // A short name of our own: one derived from the target's could pass the file-name limit on a long name.
  std::string tmpl = (dir / ".wavelark-XXXXXX").string();
  // Replaces the X's in `tmpl` in place, so from here on it holds the real name for unlink and
  // rename.
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(write_error(requested, errno));
  // `err` is passed by value, so errno is read before close and unlink can change it.
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(write_error(requested, err));
  };
  // An existing file keeps its permissions (a backup kept private stays private); a new one gets the usual.
  struct stat existing {};
  const mode_t mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777)
                                                                                          : (0666 & ~current_umask());
  // fchmod does not apply the umask, which is why it was taken off above: 0666 less 022 gives
  // 0644.
  if (fchmod(fd, mode) != 0) return give_up(errno);
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from `done`; a call interrupted by
  // a signal is repeated.
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(w);
  }
  // The content must be on disk before the rename: otherwise a crash could leave the new name on
  // an empty or partial file.
  if (fsync(fd) != 0) return give_up(errno);
  // give_up is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    return fail(write_error(requested, e));
  }
  // The swap is a single step: whoever opens the target finds either the whole old file or the
  // whole new one.
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    return fail(write_error(requested, e));
  }
  return {};
}

}  // namespace wavelark::backup

#include "core/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "db/journal.hpp"
#include "db/schema.hpp"
#include "platform/paths.hpp"

namespace wavelark::core {
namespace {

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Owner read and write only, for a regular file of ours that allows more.
void tighten(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
    ::fchmod(fd, 0600);
}

}  // namespace

std::filesystem::path data_dir_path() { return platform::data_dir_path(); }
std::filesystem::path data_dir() { return platform::data_dir(); }

void startup_log(std::string_view message) {
  const auto file = data_dir() / "startup.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One append per line, so lines from different threads never mix.
  write_all(fd, clock::now_rfc3339_local() + " " + std::string(message) + "\n");
  ::close(fd);
}

std::string read_only_database_text(const std::filesystem::path& file, bool folder) {
  if (folder)
    return fmt::format(
        "Wavelark cannot write in the folder “{}”: it is read-only, so nothing could be saved. Give your "
        "user write permission on that folder (for example with “chmod u+w”), then start Wavelark again.",
        file.parent_path().string());
  return fmt::format(
      "Wavelark cannot write to its database “{}”: the file is read-only, so nothing could be saved. Give "
      "your user write permission on that file (for example with “chmod u+w”), then start Wavelark again.",
      file.string());
}

Result<db::Connection> open_db() {
  const auto file = data_dir() / "wavelark.db";
  // A database that cannot be written would open, and then refuse every save one by one: said now.
  // SQLite also writes its journal beside the file, so the folder must be writable too.
  auto read_only = [](const std::filesystem::path& p) {
    return ::access(p.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
  };
  if (read_only(file.parent_path())) return fail(read_only_database_text(file, true));
  if (read_only(file)) return fail(read_only_database_text(file, false));
  // Create the file owner-only before SQLite opens it: it holds the control API token.
  // A database left by an earlier build may be readable by others: tightened, with SQLite's side files.
  if (const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    tighten(fd);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const auto side = file.string() + suffix;
    if (const int fd = ::open(side.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
      tighten(fd);
      ::close(fd);
    }
  }
  auto db = db::Connection::open(file);
  if (!db) return db;
  if (db::is_read_only(*db)) return fail(read_only_database_text(file, false));
  // Damage past the first page would otherwise show only when a page that holds it is read, one failing
  // save or list at a time. Reading every page once costs little next to a start.
  if (auto whole = db::check_whole_file(*db); !whole) return fail(whole.error());
  if (auto migrated = db::migrate(*db); !migrated) return fail(migrated.error());
  // A write-ahead log lets the reading connection read while this one writes (a restore, a burst of chat
  // entries), and makes each commit one append. Where the file system cannot keep one, SQLite's default
  // journal stays and readers share this connection.
  if (auto mode = db::use_write_ahead_log(*db); mode && *mode != "wal")
    startup_log("the database keeps no write-ahead log: " + *mode);
  return db;
}

std::optional<db::Connection> open_db_reader(db::Connection& writer) {
  if (db::journal_mode(writer) != "wal") return std::nullopt;
  auto reader = db::Connection::open_read_only(data_dir() / "wavelark.db");
  if (!reader) {
    startup_log("no reading connection (lists share the writing one): " + reader.error());
    return std::nullopt;
  }
  return std::move(*reader);
}

}  // namespace wavelark::core

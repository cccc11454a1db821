#include "core/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "common/clock.hpp"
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

Result<db::Connection> open_db() {
  const auto file = data_dir() / "wavelark.db";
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
  if (auto migrated = db::migrate(*db); !migrated) return fail(migrated.error());
  return db;
}

}  // namespace wavelark::core

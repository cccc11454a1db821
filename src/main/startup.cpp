#include "main/startup.hpp"

#include "core/read_connection.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.hpp"
#include "core/control_hub.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/stored_settings.hpp"
#include "db/schema.hpp"
#include "media/media_dir.hpp"
#include "media/play.hpp"
#include "overlay/overlay_hub.hpp"
#include "platform/paths.hpp"

namespace wavelark::main {

using core::data_dir;
using core::data_dir_path;
using core::open_db;
using core::parse_port;
using core::startup_log;
namespace {

boost::asio::awaitable<void> try_auto_connect(App& app, const StartupServices& services) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(services.auto_connect_delay);
  co_await timer.async_wait(boost::asio::use_awaitable);

  auto state = app.state();
  if (!state) co_return;
  bool ready = false;
  {
    auto db = state->db.lock();
    ready = core::read_or_missing(*db, core::settings::setup_complete) &&
            !core::read_or_missing(*db, core::settings::client_id).empty() &&
            !core::read_or_missing(*db, core::settings::channel).empty();
  }
  if (!ready) co_return;

  auto started = co_await services.start_bot_connection(app);
  if (started)
    startup_log("auto-connect ok");
  else
    startup_log("auto-connect skipped: " + started.error());
}

// Spawned detached: whatever escapes the attempt would vanish with the task, so it is logged here.
boost::asio::awaitable<void> auto_connect(App& app, StartupServices services) {
  try {
    co_await try_auto_connect(app, services);
  } catch (const std::exception& e) {
    startup_log(std::string("auto-connect skipped: ") + e.what());
  } catch (...) {
    startup_log("auto-connect skipped: unknown failure");
  }
}

}  // namespace

std::vector<std::string> active_overrides(const char* const* environment) {
  std::vector<std::string> names;
  for (auto e = environment; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq + 1 == entry.size()) continue;
    const auto name = entry.substr(0, eq);
    if (name.starts_with("WAVELARK_TWITCH_") || name == "WAVELARK_EXTRA_CA_FILE" || name == "WAVELARK_UPDATE_FEED_URL")
      names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::filesystem::path> move_database_aside(const std::filesystem::path& file, clock::TimePoint now) {
  // UTC "YYYYMMDDTHHMMSSZ": sorts by time and needs no characters a file system might refuse.
  std::string stamp = clock::rfc3339_utc(std::chrono::floor<std::chrono::seconds>(now)).substr(0, 19);
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  const std::string aside = file.string() + ".damaged-" + stamp + "Z";
  if (::rename(file.c_str(), aside.c_str()) != 0)
    return fail(fmt::format("Cannot move “{}” aside: {}", file.string(), std::strerror(errno)));
  // Its journal and write-ahead log belong to it, not to the new database.
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    (void)::rename((file.string() + suffix).c_str(), (aside + suffix).c_str());
  return std::filesystem::path(aside);
}

Status setup(App& app, const StartupServices& services) {
  startup_log("setup begin");
  if (auto names = active_overrides(environ); !names.empty()) {
    std::string line = "Addresses or trust overridden by the environment:";
    for (const auto& n : names) line += " " + n;
    startup_log(line);
  }

  auto opened = open_db();
  if (!opened) {
    const auto file = data_dir() / "wavelark.db";
    // A folder in its place or a permission problem is the streamer's to fix; a file that is not a
    // database, or is damaged, can be set aside for a new one.
    const bool damaged = db::is_damaged_database_error(opened.error());
    const bool read_only = opened.error() == core::read_only_database_text(file, false) ||
                           opened.error() == core::read_only_database_text(file, true);
    // The box says what to do: the read-only texts already do; SQLite's own get the usual advice.
    const std::string reason = damaged || read_only
                                   ? opened.error()
                                   : fmt::format(
                                         "SQLite says: {}. Make sure it is a file you can read and write, then "
                                         "start Wavelark again.",
                                         opened.error());
    startup_log("db open failed: " + reason);
    if (!services.database_failed || !services.database_failed(file, reason, damaged) || !damaged) return fail(reason);
    auto moved = move_database_aside(file, std::chrono::system_clock::now());
    if (!moved) {
      startup_log("moving the damaged database aside failed: " + moved.error());
      return fail(moved.error());
    }
    startup_log("damaged database moved to " + moved->string() + "; starting with a new one");
    opened = open_db();
    if (!opened) {
      startup_log("db open failed: " + opened.error());
      return fail(opened.error());
    }
  }
  db::Connection& db = *opened;

  const auto overlay_port = core::read_or_missing(db, core::settings::overlay_port);
  auto overlay_hub = std::make_shared<overlay::OverlayHub>(media::media_dir(), overlay_port);
  media::show_page_failures(app, *overlay_hub);
  services.start_overlay_server(app, overlay_hub);

  auto control_hub = core::control_hub_from_settings(db);
  services.start_control_server(app, control_hub);

  if (auto reader = core::open_db_reader(db)) app.attach(std::make_shared<core::ReadConnection>(std::move(*reader)));
  app.register_state(std::make_shared<AppState>(std::move(db), std::move(overlay_hub), std::move(control_hub)));

  // Whether a tray host shows the icon is known only once one answers (or none did): the shell writes
  // "tray ok" or "no tray host …" to the start-up log then, so the log never claims an icon nobody shows.
  if (auto tray = app.shell().setup_tray(); !tray) startup_log("tray setup failed (continuing): " + tray.error());

  if (app.shell().install_close_hook())
    startup_log("window hooks ok");
  else
    startup_log("main window missing");

  services.start_scheduler(app);

  boost::asio::co_spawn(app.runtime().io(), auto_connect(app, services), boost::asio::detached);

  startup_log("setup complete");
  return {};
}

int run_guarded(const std::function<void()>& body) {
  std::string message;
  try {
    body();
    return 0;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown failure";
  }
  const std::string line = "Wavelark panic: " + message + "\n";
  // Not through data_dir(): a crash record never creates the folder.
  if (FILE* f = std::fopen((data_dir_path() / "crash.log").c_str(), "wb")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

}  // namespace wavelark::main

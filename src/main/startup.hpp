#pragma once
// Process start-up: the data folder, the start-up log, opening the database, and the set-up step that
// builds AppState and starts what lives as long as the process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "core/app.hpp"
#include "core/data_dir.hpp"
#include "db/connection.hpp"

namespace wavelark::main {

using core::App;
using core::AppState;

// The environment overrides that redirect Twitch traffic, the update feed or widen what TLS trusts: every
// WAVELARK_TWITCH_* variable, WAVELARK_EXTRA_CA_FILE and WAVELARK_UPDATE_FEED_URL that is set and not empty,
// by name, sorted. Whoever can set the environment can send tokens (or users) elsewhere with them, so set-up
// logs these names (never the values).
std::vector<std::string> active_overrides(const char* const* environment);

// Renames the database file and its side files (-wal, -shm, -journal) to "<name>.damaged-<UTC time>"
// beside it, keeping them for a rescue; the new name of the database file.
Result<std::filesystem::path> move_database_aside(const std::filesystem::path& file, clock::TimePoint now);

// The pieces that set-up starts and that live in other modules: default_startup_services() gives the real
// ones; tests inject their own.
struct StartupServices {
  // Starts the overlay server task (never awaited). Failures go to stderr as "overlay server: ...".
  std::function<void(App&, std::shared_ptr<overlay::OverlayHub>)> start_overlay_server;
  // Starts the control API server task (never awaited). Failures go to stderr as "control API: ...".
  std::function<void(App&, std::shared_ptr<core::ControlHub>)> start_control_server;
  // Starts the five-second scheduler task (never awaited).
  std::function<void(App&)> start_scheduler;
  // Starts the bot; completes with its error text.
  std::function<boost::asio::awaitable<Status>(App&)> start_bot_connection;
  // How long the auto-connect task waits before it looks at the settings.
  std::chrono::milliseconds auto_connect_delay{600};
  // Tells the streamer that the database at `file` cannot be opened and why; when `offer_fresh` (the file
  // is not a database or is damaged), offers to move it aside and start with a new one. True: start fresh.
  // Empty: nobody is asked and set-up fails.
  std::function<bool(const std::filesystem::path& file, const std::string& reason, bool offer_fresh)> database_failed;
};

// What the application uses outside tests.
StartupServices default_startup_services();

// The set-up step. Runs once on the UI thread after the shell created the window "main"; an error
// fails start-up.
Status setup(App& app, const StartupServices& services = default_startup_services());

// Runs `body` under the crash guard: a failure that escapes it is written as one line "Wavelark panic: "
// + message to crash.log in the data folder (replacing it) and to stderr. Returns the exit status: 0, or 1
// after such a failure (a process that could not run must not report success).
int run_guarded(const std::function<void()>& body);

// A failure that ends the process with a crash record ("Wavelark panic: " + what()).
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds and runs the desktop shell; returns when the event loop ends. Throws the fatal failure
// "error while running Wavelark: <shell error>" when the shell fails.
void run();

}  // namespace wavelark::main

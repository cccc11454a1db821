#pragma once
// Process start-up: the data folder, the start-up log, opening the database, and the set-up step that
// builds AppState and starts what lives as long as the process.
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "app/app.hpp"
#include "common/result.hpp"
#include "db/connection.hpp"

namespace wavelark::app {

// $XDG_DATA_HOME/Wavelark (default ~/.local/share/Wavelark; "./Wavelark" when neither is known), not created.
std::filesystem::path data_dir_path();

// $XDG_DATA_HOME/Wavelark (default ~/.local/share/Wavelark), created 0700 when missing. Never fails.
std::filesystem::path data_dir();

// Appends "<local RFC 3339 time> <message>\n" to startup.log in the data folder; failures are ignored.
void startup_log(std::string_view message);

// Opens wavelark.db in the data folder (created 0600) and migrates it.
Result<db::Connection> open_db();

// The set-up step. Runs once on the UI thread after the shell created the window "main"; an error
// fails start-up.
Status setup(App& app);

// A failure that ends the process with a crash record ("Wavelark panic: " + what()).
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds and runs the desktop shell; returns when the event loop ends. Throws the fatal failure
// "error while running Wavelark: <shell error>" when the shell fails.
void run();

}  // namespace wavelark::app

#pragma once
// The data folder and what lives in it directly: the start-up log and the database.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "db/connection.hpp"

namespace wavelark::core {

// $XDG_DATA_HOME/Wavelark (default ~/.local/share/Wavelark; "./Wavelark" when neither is known), not created.
std::filesystem::path data_dir_path();

// $XDG_DATA_HOME/Wavelark (default ~/.local/share/Wavelark), created 0700 when missing. Never fails.
std::filesystem::path data_dir();

// Appends "<local RFC 3339 time> <message>\n" to startup.log in the data folder; failures are ignored.
void startup_log(std::string_view message);

// Opens wavelark.db in the data folder (created 0600) and migrates it.
Result<db::Connection> open_db();

}  // namespace wavelark::core

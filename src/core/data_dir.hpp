#pragma once
// The data folder and what lives in it directly: the start-up log and the database.
#include <filesystem>
#include <optional>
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

// Opens wavelark.db in the data folder (created 0600), checks every page of it, and migrates it. A file or
// folder that cannot be written fails with read_only_database_text; damage anywhere in the file fails with
// SQLite's text for it (db::is_damaged_database_error holds).
Result<db::Connection> open_db();

// A connection that only reads the database `writer` has open, when the file keeps a write-ahead log
// (else none: readers then share the writer).
std::optional<db::Connection> open_db_reader(db::Connection& writer);

// What to fix when the database file (or, with `folder`, the folder that holds it) is read-only.
std::string read_only_database_text(const std::filesystem::path& file, bool folder);

}  // namespace wavelark::core

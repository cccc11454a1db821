#pragma once
// How SQLite keeps the open database file: whether it may be written, and which journal it keeps.
#include <optional>
#include <string>

#include "db/connection.hpp"

namespace wavelark::db {

// Whether SQLite opened the main database only for reading (the file or its folder cannot be written).
bool is_read_only(Connection& db);
// Asks SQLite to keep a write-ahead log, and answers the journal mode in effect afterwards ("wal" when the
// file system allows one; SQLite keeps its previous mode otherwise). Nothing when SQLite gave no answer.
std::optional<std::string> use_write_ahead_log(Connection& db);
// The journal mode in effect ("wal", "delete", ...); nothing when SQLite gave no answer.
std::optional<std::string> journal_mode(Connection& db);

}  // namespace wavelark::db

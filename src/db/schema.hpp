#pragma once
// The database schema: ten tables, the columns older databases lack, and the one-time conversion of old
// named overlay positions into grid cells. Every step is safe to repeat; there is no version number.
#include "common/result.hpp"
#include "db/connection.hpp"

namespace wavelark::db {

// Brings any database, empty or older, to the current schema. Only a failure to create the tables is
// reported (SQLite's text); the column and conversion steps never fail the migration.
Status migrate(Connection& db);

}  // namespace wavelark::db

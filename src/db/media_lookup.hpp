#pragma once
// Finding a clip by what a viewer or an automation typed, beside the look-up by id in db/storage.hpp.
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "db/connection.hpp"
#include "db/models.hpp"

namespace wavelark::db {

// Reads media_clips, every row in the table's own order: the first clip whose name equals `key` ignoring
// the case of ASCII letters, or whose id equals `key` exactly; none when no row matches. Fails with SQLite's
// text, or the text naming a column whose stored value does not convert.
Result<std::optional<models::MediaClip>> find_media_by_name(Connection& db, std::string_view key);

}  // namespace wavelark::db

#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "db/connection.hpp"

namespace wavelark::engine {

// Plays the stored clip whose id is `ref`, else the first (in table order) whose name equals `ref` trimmed
// and lower-cased, ignoring ASCII case. Returns the played clip's name; none when nothing was found.
// Holds the db lock for the lookup only, never while publishing.
std::optional<std::string> play_media_by_ref(const core::App& app, std::string_view ref);
// The same on a connection the caller holds locked (a batch of chat lines): publishing to the overlay
// only queues frames, so it is short enough to do under that lock.
std::optional<std::string> play_media_by_ref(const core::App& app, db::Connection& db, std::string_view ref);

}  // namespace wavelark::engine

#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"

namespace wavelark::engine {

// Plays the stored clip whose id is `ref`, else the first (in table order) whose name equals `ref` trimmed
// and lower-cased, ignoring ASCII case. Returns the played clip's name; none when nothing was found.
// Holds the db lock for the lookup only, never while publishing.
std::optional<std::string> play_media_by_ref(const core::App& app, std::string_view ref);

}  // namespace wavelark::engine

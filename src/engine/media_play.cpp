#include "engine/media_play.hpp"

namespace wavelark::engine {

std::optional<std::string> play_media_by_ref(const app::App&, std::string_view) { return std::nullopt; }

}  // namespace wavelark::engine

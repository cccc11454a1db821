#pragma once
// The media library as the window edits it: list, import a file, save a clip's settings, delete a clip
// with its file, and one test play on the overlay.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "db/models.hpp"

namespace wavelark::window_api {

Result<std::vector<models::MediaClip>> list_media(core::AppState& state);
Result<models::MediaClip> import_media(core::AppState& state, const std::string& path,
                                       const std::optional<std::string>& name);
// The import as a window command: the copy (up to the size cap, so it can take a while) runs on a runtime
// thread, never on the window's.
boost::asio::awaitable<Result<models::MediaClip>> import_media_task(core::AppState& state, std::string path,
                                                                    std::optional<std::string> name);
Result<models::MediaClip> upsert_media(core::AppState& state, models::MediaClip clip);
Status delete_media(core::AppState& state, const std::string& id);
// One play through the media library's play (file, overlay and page checked); a task, since it looks at
// the clip's file.
boost::asio::awaitable<Status> test_media(core::App& app, std::string id);

}  // namespace wavelark::window_api

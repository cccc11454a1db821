#include "commands/media_commands.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/activity.hpp"
#include "db/storage.hpp"
#include "media/library.hpp"
#include "overlay/overlay_hub.hpp"

namespace wavelark::commands {

Result<std::vector<models::MediaClip>> list_media(core::AppState& state) {
  auto db = state.db.lock();
  return db::list_media(*db);
}

Result<models::MediaClip> import_media(core::AppState& state, const std::string& path,
                                       const std::optional<std::string>& name) {
  auto imported = media::import_file(path, name);  // the copy runs without any lock
  if (!imported) return fail(imported.error());
  Result<models::MediaClip> stored = [&] {
    auto db = state.db.lock();
    return db::upsert_media(*db, imported->clip);
  }();
  if (!stored) {
    // A copy nobody can see in the library would only take up room until the next reset.
    std::error_code ec;
    std::filesystem::remove(imported->path, ec);
  }
  return stored;
}

boost::asio::awaitable<Result<models::MediaClip>> import_media_task(core::AppState& state, std::string path,
                                                                    std::optional<std::string> name) {
  co_return import_media(state, path, name);
}

Result<models::MediaClip> upsert_media(core::AppState& state, models::MediaClip clip) {
  auto db = state.db.lock();
  return db::upsert_media(*db, std::move(clip));
}

Status delete_media(core::AppState& state, const std::string& id) {
  auto db = state.db.lock();
  auto removed = db::delete_media(*db, id);
  if (!removed) return fail(removed.error());
  if (*removed) media::delete_file((*removed)->file_name);
  return {};
}

Status test_media(core::AppState& state, core::App& app, const std::string& id) {
  Result<std::optional<models::MediaClip>> clip = [&] {
    auto db = state.db.lock();
    return db::get_media(*db, id);
  }();
  if (!clip) return fail(clip.error());
  if (!*clip) return fail("Media clip not found");
  // With the overlay down, "ok" would send the streamer looking at another program's page.
  if (state.overlay)
    if (auto down = state.overlay->failure()) return fail(std::move(*down));
  // A play nobody receives would be logged as played while the streamer sees nothing.
  if (!state.overlay || state.overlay->subscriber_count() == 0)
    return fail("No overlay page is connected. Add the browser source in OBS first.");
  media::play_clip(state.overlay, **clip);
  activity::push(app, "media", (*clip)->name, fmt::format("Test played {} on overlay", (*clip)->media_type), "/media",
                 (*clip)->id);
  return {};
}

}  // namespace wavelark::commands

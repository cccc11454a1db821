#include "commands/media_commands.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/activity.hpp"
#include "db/storage.hpp"
#include "media/library.hpp"

namespace wavelark::commands {

Result<std::vector<models::MediaClip>> list_media(app::AppState& state) {
  auto db = state.db.lock();
  return db::list_media(*db);
}

Result<models::MediaClip> import_media(app::AppState& state, const std::string& path,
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

Result<models::MediaClip> upsert_media(app::AppState& state, models::MediaClip clip) {
  auto db = state.db.lock();
  return db::upsert_media(*db, std::move(clip));
}

Status delete_media(app::AppState& state, const std::string& id) {
  auto db = state.db.lock();
  auto removed = db::delete_media(*db, id);
  if (!removed) return fail(removed.error());
  if (*removed) media::delete_file((*removed)->file_name);
  return {};
}

Status test_media(app::AppState& state, app::App& app, const std::string& id) {
  Result<std::optional<models::MediaClip>> clip = [&] {
    auto db = state.db.lock();
    return db::get_media(*db, id);
  }();
  if (!clip) return fail(clip.error());
  if (!*clip) return fail("Media clip not found");
  // With the overlay down, "ok" would send the streamer looking at another program's page.
  if (state.overlay)
    if (auto down = state.overlay->failure()) return fail(std::move(*down));
  media::play_clip(state.overlay, **clip);
  activity::push(app, "media", (*clip)->name, fmt::format("Test played {} on overlay", (*clip)->media_type), "/media",
                 (*clip)->id);
  return {};
}

}  // namespace wavelark::commands

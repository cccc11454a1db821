/*
 * Keeps the two halves of a clip, its database row and its file on disk, in step with each other.
 * An import copies the file first and stores the row second, and takes the copy back when the row
 * is refused; a delete removes the row first and then the file it named. Errors from the layers
 * below are passed up to the window as text.
 */
#include "window_api/media_commands.hpp"

#include <filesystem>
#include <system_error>

#include "db/storage.hpp"
#include "media/library.hpp"
#include "media/play.hpp"

namespace wavelark::window_api {

Result<std::vector<models::MediaClip>> list_media(core::AppState& state) {
  auto db = state.db.lock();
  return db::list_media(*db);
}

Result<models::MediaClip> import_media(core::AppState& state, const std::string& path,
                                       const std::optional<std::string>& name) {
  auto imported = media::import_file(path, name);  // the copy runs without any lock
  if (!imported) return fail(imported.error());
  // The lambda ends the database lock before the failure path, so removing a refused copy holds up
  // no other database user.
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
  // The Result says whether the delete ran, the value inside it whether a clip was found; an id
  // that matches nothing succeeds and touches no file.
  if (*removed) media::delete_file((*removed)->file_name);
  return {};
}

boost::asio::awaitable<Status> test_media(core::App& app, std::string id) {
  auto played = media::play(app, id, media::PlayDoor::window_test);
  if (!played) co_return fail(std::move(played.error().text));
  co_return Status{};
}

}  // namespace wavelark::window_api

/*
 * Resolves a reference to a stored clip, by id first and then by a scan over the table, and hands
 * the clip to the overlay.
 */
#include "engine/media_play.hpp"

#include "common/text.hpp"
#include "db/storage.hpp"
#include "media/library.hpp"

namespace wavelark::engine {
namespace {

std::optional<models::MediaClip> find_clip(db::Connection& db, std::string_view ref) {
  // The untrimmed reference is tried as an id first; a failed lookup falls through to the scan.
  if (auto by_id = db::get_media(db, ref); by_id && *by_id) return std::move(**by_id);

  // " Intro " becomes "intro" and matches a clip named "INTRO".
  const std::string key = text::to_lower(text::trim(ref));
  auto st = db.prepare(db::MEDIA_SELECT);
  if (!st) return std::nullopt;
  for (;;) {
    auto row = st->step();
    // A read error and the end of the table both count as not found.
    if (!row || !*row) return std::nullopt;
    auto clip = db::row_to_media(*st);
    if (!clip) return std::nullopt;
    if (text::iequals_ascii(clip->name, key) || clip->id == key) return std::move(*clip);
  }
}

}  // namespace

std::optional<std::string> play_media_by_ref(const core::App& app, std::string_view ref) {
  auto state = app.state();
  if (!state) return std::nullopt;
  auto db = state->db.lock();
  return play_media_by_ref(app, *db, ref);
}

std::optional<std::string> play_media_by_ref(const core::App& app, db::Connection& db, std::string_view ref) {
  auto state = app.state();
  if (!state) return std::nullopt;
  auto clip = find_clip(db, ref);
  if (!clip) return std::nullopt;
  media::play_clip(state->overlay, *clip);
  return clip->name;
}

}  // namespace wavelark::engine

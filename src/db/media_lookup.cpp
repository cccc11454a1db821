/*
 * Scans the clips row by row and stops at the first match.
 */
#include "db/media_lookup.hpp"

#include "common/text.hpp"
#include "db/storage.hpp"

namespace wavelark::db {

Result<std::optional<models::MediaClip>> find_media_by_name(Connection& db, std::string_view key) {
  auto st = db.prepare(MEDIA_SELECT);
  if (!st) return fail(st.error());
  for (;;) {
    auto row = st->step();
    // An unreadable row met before a match fails the whole lookup, and an earlier name match beats
    // a later id match.
    if (!row) return fail(row.error());
    if (!*row) return std::optional<models::MediaClip>();
    auto clip = row_to_media(*st);
    if (!clip) return fail(clip.error());
    if (text::iequals_ascii(clip->name, key) || clip->id == key) return std::optional(std::move(*clip));
  }
}

}  // namespace wavelark::db

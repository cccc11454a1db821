/*
 * Decides whether a requested clip can be shown, publishes it if so, and words failures for the
 * streamer. Both play overloads look the clip up with find_clip and hand the result to play_found,
 * which checks, publishes and logs; they differ in who holds the database lock. A refusal travels
 * as the error side of PlayResult, so the first one found ends the play and reaches the caller.
 * Failures that only the page can notice come back later through the listener set by
 * show_page_failures and end up in the live status.
 */
#include "media/play.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/text.hpp"
#include "core/activity.hpp"
#include "core/status.hpp"
#include "db/media_lookup.hpp"
#include "db/storage.hpp"
#include "media/library.hpp"
#include "overlay/overlay_hub.hpp"

namespace wavelark::media {
namespace {

using Reason = PlayRefusal::Reason;

PlayRefusal refuse(Reason reason, std::string text) { return PlayRefusal{reason, std::move(text)}; }

bool by_name_too(PlayDoor door) { return door == PlayDoor::chat_command || door == PlayDoor::automation; }

// The door as a refusal's activity entry names it.
std::string_view door_label(PlayDoor door) {
  switch (door) {
    case PlayDoor::stream_deck:
      return "Stream Deck";
    case PlayDoor::window_test:
      return "Test";
    case PlayDoor::chat_command:
      return "chat command";
    case PlayDoor::automation:
      return "automation";
  }
  return "";
}

// Passes the reference on trimmed and in lower case, so " Intro " is looked up as "intro".
Result<std::optional<models::MediaClip>> find_by_name(db::Connection& db, std::string_view ref) {
  return db::find_media_by_name(db, text::to_lower(text::trim(ref)));
}

std::expected<models::MediaClip, PlayRefusal> find_clip(const core::App& app, db::Connection& db, std::string_view ref,
                                                        PlayDoor door) {
  auto found = db::get_media(db, ref);
  // An id match wins over a name. The name is tried only when the id lookup worked but found
  // nothing; its result replaces the first, so an error from either lookup ends in the database
  // branch below.
  if (found && !*found && by_name_too(door)) found = find_by_name(db, ref);
  if (!found) {
    core::report_database_failure(app, found.error());
    return std::unexpected(refuse(Reason::database, found.error()));
  }
  if (!*found) return std::unexpected(refuse(Reason::not_found, std::string(kClipNotFound)));
  return std::move(**found);
}

// What the page would meet when it fetches the clip's file from the overlay's media folder.
std::optional<PlayRefusal> file_problem(const overlay::OverlayHub& hub, const models::MediaClip& clip) {
  const std::string_view name = clip.file_name;
  // The media route serves direct entries of the folder only; any other name cannot reach the page.
  const bool one_entry =
      !name.empty() && name.find("..") == std::string_view::npos && name.find_first_of("/\\") == std::string_view::npos;
  struct stat st {};
  // The name test comes first, so stat does not run on a refused name. A directory or other
  // non-regular entry counts as missing too.
  if (!one_entry || ::stat((hub.media_dir() / std::string(name)).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse(Reason::file_missing,
                  fmt::format("The file of “{}” is missing from the media folder. Import the clip again.", clip.name));
  if (st.st_size == 0)
    return refuse(
        Reason::file_empty,
        fmt::format("The file of “{}” is empty (0 bytes). Import the clip again from a file that plays.", clip.name));
  return std::nullopt;
}

// In the order the streamer can fix them: the overlay itself, the clip's file, then OBS's page.
std::optional<PlayRefusal> play_problem(const std::shared_ptr<overlay::OverlayHub>& hub,
                                        const models::MediaClip& clip) {
  // Has to come before the checks below, which all call into the hub.
  if (!hub) return refuse(Reason::no_page, std::string(kNoOverlayPage));
  // With the overlay down, a connected page could only be another program's.
  if (auto down = hub->failure()) return refuse(Reason::overlay_down, std::move(*down));
  if (auto file = file_problem(*hub, clip)) return file;
  if (hub->subscriber_count() == 0) return refuse(Reason::no_page, std::string(kNoOverlayPage));
  return std::nullopt;
}

void log_played(const core::App& app, const models::MediaClip& clip, PlayDoor door) {
  std::string detail;
  if (door == PlayDoor::stream_deck)
    detail = fmt::format("Played {} on overlay (Stream Deck)", clip.media_type);
  else if (door == PlayDoor::window_test)
    detail = fmt::format("Test played {} on overlay", clip.media_type);
  else
    return;  // the command's or the automation's own entry says so
  activity::push(app, "media", clip.name, detail, "/media", clip.id);
}

void log_refused(const core::App& app, const models::MediaClip& clip, const PlayRefusal& why, PlayDoor door) {
  if (door == PlayDoor::window_test) return;  // the window shows the reason beside the button
  activity::push(app, "media", clip.name, fmt::format("Not played ({}) \u2014 {}", door_label(door), why.text),
                 "/media", clip.id);
}

// Passes a failed lookup straight back. A refusal returns before play_clip, so one call here never
// logs both a refusal and a play.
PlayResult play_found(const core::App& app, core::AppState& state, PlayResult clip, PlayDoor door) {
  if (!clip) return clip;  // answered by the caller; a reference to no clip was never logged as a play
  if (auto problem = play_problem(state.overlay, *clip)) {
    log_refused(app, *clip, *problem, door);
    return std::unexpected(std::move(*problem));
  }
  play_clip(state.overlay, *clip);
  log_played(app, *clip, door);
  return clip;
}

}  // namespace

PlayResult play(const core::App& app, std::string_view ref, PlayDoor door) {
  auto state = app.state();
  // While there is no application state nothing can be looked up, and the caller gets the same
  // answer as for an unknown clip.
  if (!state) return std::unexpected(refuse(Reason::not_found, std::string(kClipNotFound)));
  PlayResult clip;
  {
    // The braces release the lock before play_found, so the file check and the publishing do not
    // hold up other users of the database.
    auto db = state->db.lock();
    clip = find_clip(app, *db, ref, door);
  }
  return play_found(app, *state, std::move(clip), door);
}

PlayResult play(const core::App& app, db::Connection& db, std::string_view ref, PlayDoor door) {
  auto state = app.state();
  if (!state) return std::unexpected(refuse(Reason::not_found, std::string(kClipNotFound)));
  // Unlike in the overload above, the caller's hold on the database lasts through the file check
  // and the publishing.
  return play_found(app, *state, find_clip(app, db, ref, door), door);
}

std::string page_failure_text(const overlay::PagePlayFailure& failure, std::string_view clip_name) {
  using Kind = overlay::PagePlayFailure::Kind;
  switch (failure.kind) {
    case Kind::unsupported:
      return fmt::format(
          "The overlay could not play “{}”: OBS’s browser cannot play this file’s format or codec. Convert it to "
          "MP4 (H.264) or WebM and import it again.",
          clip_name);
    case Kind::decode:
      return fmt::format(
          "The overlay could not play “{}”: the file is damaged or its codec cannot be decoded. Convert it to MP4 "
          "(H.264) or WebM and import it again.",
          clip_name);
    case Kind::network:
      return fmt::format(
          "The overlay could not load “{}” from Wavelark. Play it again; if that fails too, restart Wavelark.",
          clip_name);
    case Kind::image:
      return fmt::format(
          "The overlay could not show “{}”: the file is not an image OBS’s browser can read. Import it again from "
          "a PNG, JPG, GIF or WebP file.",
          clip_name);
  }
  return {};
}

// The listener keeps a reference to app, so app has to outlive it.
void show_page_failures(const core::App& app, overlay::OverlayHub& hub) {
  hub.set_play_failure_listener([&app](const overlay::PagePlayFailure& failure) {
    auto state = app.state();
    if (!state) return;
    // This fallback stays when the report has no clip id, the read fails or the clip no longer
    // exists.
    std::string name = "a clip";
    if (!failure.clip_id.empty()) {
      // Released at the end of this block, so the database and status locks are not held together
      // here.
      auto db = state->db.lock();
      if (auto clip = db::get_media(*db, failure.clip_id); clip && *clip) name = (*clip)->name;
    }
    std::string text = page_failure_text(failure, name);
    auto status = state->status.lock();
    // Two pages failing on the same clip in the same way give the same text; the second report
    // stops here and sends no event.
    if (status->last_error == text) return;
    status->last_error = std::move(text);
    // Sent while the status is still locked, so the event is built from the text just set.
    core::emit_status_changed(app, *status);
  });
}

}  // namespace wavelark::media

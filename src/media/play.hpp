#pragma once
// Playing a clip on the overlay: the one function every way in calls (the control API, the Media page's
// Test, a chat command, an automation). It checks what would make the play show nothing, publishes it
// otherwise, and writes what happened to the activity feed in the words of the door it came through.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/app.hpp"
#include "db/connection.hpp"
#include "db/models.hpp"
#include "overlay/overlay_hub.hpp"

namespace wavelark::media {

// Where a play comes from. The control API and the Test button name a clip by its id; chat commands and
// automations by its id or its name.
enum class PlayDoor { stream_deck, window_test, chat_command, automation };

// Why a play did not go out. `text` is for the streamer: what happened and what to do.
struct PlayRefusal {
  enum class Reason {
    not_found,     // no clip answers to the reference
    database,      // the clip could not be read
    file_missing,  // the clip's file is not in the media folder
    file_empty,    // the clip's file holds 0 bytes
    overlay_down,  // the overlay server is not serving
    no_page,       // no overlay page is connected to hear the play
  };
  Reason reason;
  std::string text;
};

using PlayResult = std::expected<models::MediaClip, PlayRefusal>;

inline constexpr std::string_view kClipNotFound = "Media clip not found";
inline constexpr std::string_view kNoOverlayPage = "No overlay page is connected. Add the browser source in OBS first.";

// Finds the clip named by `ref` (its id; for chat commands and automations also, failing that, the first
// clip in table order whose name equals `ref` trimmed, ASCII letters in any case), checks that the overlay
// serves, that the clip's file is in the media folder and not empty, and that a page is connected; then
// publishes the play to every connected page.
// Activity: a play through the Stream Deck or the Test button writes a "media" entry ("Played {type} on
// overlay (Stream Deck)", "Test played {type} on overlay"); chat commands and automations say it in their
// own entries. A clip found but not played writes "Not played ({door}) — {reason}", except through the
// Test button, whose caller shows the reason at once. A reference to no clip writes nothing.
// Holds the database lock for the lookup only. Makes a file metadata call: never on the window's thread.
PlayResult play(const core::App& app, std::string_view ref, PlayDoor door);
// The same with the database already held by the caller (a batch of chat lines handled in one transaction):
// the lookup uses that connection instead of taking the lock again.
PlayResult play(const core::App& app, db::Connection& db, std::string_view ref, PlayDoor door);

// The text the streamer reads when a page reported that it could not show a clip named `clip_name`: what
// happened and what to do.
std::string page_failure_text(const overlay::PagePlayFailure& failure, std::string_view clip_name);

// Makes every page's report of a play it could not show reach the streamer: the live status's lastError
// gets page_failure_text (with the clip's stored name) and "status-changed" goes out. The hub itself writes
// the report to stderr. Call once, before the overlay server runs.
void show_page_failures(const core::App& app, overlay::OverlayHub& hub);

}  // namespace wavelark::media

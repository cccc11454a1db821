// The one play every door calls: what each door may name, what is checked before anything is sent, what
// each door writes to the activity feed; and a page's report of a play it could not show reaching the
// live status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/status.hpp"
#include "media/media_dir.hpp"
#include "media/play.hpp"
#include "overlay/overlay_hub.hpp"
#include "support/core_fixture.hpp"

namespace wavelark::media {
namespace {

using Door = PlayDoor;
using Reason = PlayRefusal::Reason;

struct PlayFixture : test_support::CoreFixture {
  PlayFixture() : CoreFixture([] { return std::make_shared<overlay::OverlayHub>(media_dir(), std::uint16_t{1919}); }) {
    models::MediaClip c;
    c.name = "Airhorn";
    c.media_type = "sound";
    c.file_name = "horn.mp3";
    c.duration_ms = 800;
    horn = clip(c);
  }
  std::filesystem::path horn_file() const { return media_dir() / "horn.mp3"; }
  std::vector<std::string> details() {
    std::vector<std::string> out;
    for (const auto& p : shell.payloads("activity-log")) out.push_back(nlohmann::json::parse(p)["detail"]);
    return out;
  }
  models::MediaClip horn;
};

TEST(Play, EveryDoorChecksTheSameThingsAndSaysItInItsOwnWords) {
  const std::string missing = "The file of “Airhorn” is missing from the media folder. Import the clip again.";
  const std::string empty = "The file of “Airhorn” is empty (0 bytes). Import the clip again from a file that plays.";
  const std::string no_page = "No overlay page is connected. Add the browser source in OBS first.";
  enum class Setup { ready, no_file, empty_file, no_page, overlay_down };
  struct Case {
    Door door;
    Setup setup;
    std::string ref;  // "" : the clip's id
    std::optional<Reason> refused;
    std::vector<std::string> activity;
  } cases[] = {
      {Door::stream_deck, Setup::ready, "", std::nullopt, {"Played sound on overlay (Stream Deck)"}},
      {Door::window_test, Setup::ready, "", std::nullopt, {"Test played sound on overlay"}},
      {Door::chat_command, Setup::ready, "", std::nullopt, {}},  // the command's own entry says it
      {Door::automation, Setup::ready, "", std::nullopt, {}},    // so does the automation's
      // Chat commands and automations may name the clip; the Stream Deck and the Test button send its id.
      {Door::chat_command, Setup::ready, "  AIRHORN ", std::nullopt, {}},
      {Door::automation, Setup::ready, "airhorn", std::nullopt, {}},
      {Door::stream_deck, Setup::ready, "Airhorn", Reason::not_found, {}},
      {Door::window_test, Setup::ready, "Airhorn", Reason::not_found, {}},
      {Door::chat_command, Setup::ready, "no such clip", Reason::not_found, {}},
      {Door::stream_deck, Setup::no_file, "", Reason::file_missing, {"Not played (Stream Deck) \u2014 " + missing}},
      {Door::chat_command, Setup::no_file, "", Reason::file_missing, {"Not played (chat command) \u2014 " + missing}},
      {Door::automation, Setup::empty_file, "", Reason::file_empty, {"Not played (automation) \u2014 " + empty}},
      {Door::window_test, Setup::empty_file, "", Reason::file_empty, {}},  // the window shows the reason itself
      {Door::stream_deck, Setup::no_page, "", Reason::no_page, {"Not played (Stream Deck) \u2014 " + no_page}},
      {Door::automation, Setup::no_page, "", Reason::no_page, {"Not played (automation) \u2014 " + no_page}},
      {Door::window_test, Setup::no_page, "", Reason::no_page, {}},
      // With the overlay down nothing else matters: its reason comes first, even before a missing file.
      {Door::chat_command,
       Setup::overlay_down,
       "",
       Reason::overlay_down,
       {"Not played (chat command) \u2014 The OBS overlay is not running."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "door " << static_cast<int>(c.door) << ", setup " << static_cast<int>(c.setup)
                                      << ", ref '" << c.ref << "'");
    PlayFixture f;
    auto hub = f.state().overlay;
    std::shared_ptr<overlay::OverlaySubscription> page;
    if (c.setup != Setup::no_page) page = hub->subscribe();
    if (c.setup == Setup::no_file || c.setup == Setup::overlay_down) std::filesystem::remove(f.horn_file());
    if (c.setup == Setup::empty_file) std::ofstream(f.horn_file(), std::ios::trunc).flush();
    if (c.setup == Setup::overlay_down) hub->set_failure("The OBS overlay is not running.");

    const auto played = play(f.app, c.ref.empty() ? f.horn.id : c.ref, c.door);
    std::string frame;
    std::uint64_t lagged = 0;
    if (c.refused) {
      ASSERT_FALSE(played);
      EXPECT_EQ(played.error().reason, *c.refused);
      if (page) {
        EXPECT_FALSE(page->try_next(frame, lagged)) << "nothing may reach the page";
      }
    } else {
      ASSERT_TRUE(played) << played.error().text;
      EXPECT_EQ(played->id, f.horn.id);
      ASSERT_TRUE(page->try_next(frame, lagged));
      EXPECT_EQ(nlohmann::json::parse(frame)["url"], "/media/horn.mp3");
    }
    EXPECT_EQ(f.details(), c.activity);
  }
}

TEST(Play, ARefusalSaysWhatToDo) {
  PlayFixture f;
  auto page = f.state().overlay->subscribe();
  std::filesystem::remove(f.horn_file());
  EXPECT_EQ(play(f.app, f.horn.id, Door::stream_deck).error().text,
            "The file of “Airhorn” is missing from the media folder. Import the clip again.");
  // A stored name that would leave the media folder is no file of the overlay's either.
  auto escaping = f.horn;
  escaping.id.clear();
  escaping.name = "Escape";
  escaping.file_name = "../horn.mp3";
  escaping = f.store(db::upsert_media, escaping);
  std::ofstream(media_dir().parent_path() / "horn.mp3") << "outside";
  EXPECT_EQ(play(f.app, escaping.id, Door::window_test).error().reason, Reason::file_missing);
}

TEST(PageFailures, AReportReachesTheLiveStatusOnceWithTheClipsName) {
  PlayFixture f;
  auto& hub = *f.state().overlay;
  show_page_failures(f.app, hub);
  using Kind = overlay::PagePlayFailure::Kind;

  ::testing::internal::CaptureStderr();
  hub.report_play_failure({f.horn.id, Kind::unsupported});
  hub.report_play_failure({f.horn.id, Kind::unsupported});  // the same news twice is one change
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("overlay: a page could not play clip " + f.horn.id + ": its format or codec is not supported\n"),
            std::string::npos)
      << log;

  const std::string expected =
      "The overlay could not play “Airhorn”: OBS’s browser cannot play this file’s format or codec. Convert it to "
      "MP4 (H.264) or WebM and import it again.";
  EXPECT_EQ(f.state().status.lock()->last_error, expected);
  auto changes = f.shell.payloads("status-changed");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(changes[0])["lastError"], expected);

  // A report naming no stored clip still tells the streamer, without a name from the page.
  hub.report_play_failure({"", Kind::image});
  EXPECT_EQ(f.state().status.lock()->last_error,
            "The overlay could not show “a clip”: the file is not an image OBS’s browser can read. Import it again "
            "from a PNG, JPG, GIF or WebP file.");
}

}  // namespace
}  // namespace wavelark::media

// Giveaway, media and reset commands through the real table, with real files in a temporary data folder.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "core/chat_queue.hpp"
#include "db/storage.hpp"
#include "giveaway/giveaway.hpp"
#include "media/media_dir.hpp"
#include "platform/secret_store.hpp"
#include "support/command_table_fixture.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"

namespace wavelark::window_api {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Registers the state on construction, so each test can call commands at once. The tests use ok
// for the parsed result of a command that must succeed and error for the message of one that must
// fail.
struct Library : test_support::TableFixture {
  Library() { register_state(); }

  // The empty id makes upsert_giveaway create a new record, and the id it was given is returned
  // for later calls. The placeholders in the announcement are filled in at the draw, so with this
  // prize the chat line contains "wins a key".
  std::string giveaway(const std::string& title, int winners = 1,
                       const std::string& announce = "${winner} wins ${prize}") {
    return ok("upsert_giveaway", {{"gw",
                                   {{"id", ""},
                                    {"title", title},
                                    {"prize", "a key"},
                                    {"entryCommand", "!enter"},
                                    {"drawCommand", ""},
                                    {"durationMins", 0},
                                    {"winnerCount", winners},
                                    {"eligibility", "everyone"},
                                    {"excludeMods", false},
                                    {"confirmEntry", false},
                                    {"announceTemplate", announce},
                                    {"enabled", true}}}})["id"];
  }
  // Feeds a chat line straight to the giveaway code, as no window command enters a viewer. The
  // user id is built from the login, so different logins are different entrants, and the text must
  // equal the entryCommand set above. The database lock ends with this function, before the next
  // command needs it.
  void enter(const std::string& login) {
    twitch::irc::IncomingChat msg{.user_id = "id-" + login, .login = login, .display_name = login, .text = "!enter"};
    auto db = app.state()->db.lock();
    ASSERT_TRUE(giveaway::handle_chat(app, *db, msg).handled);
  }
  // The entries recorded since the last clear_events, oldest first: at(0) is the first one and
  // back() the newest.
  std::vector<json> activity() {
    std::vector<json> out;
    for (const auto& p : shell.payloads("activity-log")) out.push_back(json::parse(p));
    return out;
  }
};

TEST_F(Library, StartingAnotherGiveawayClosesTheRunningOne) {
  const auto a = giveaway("Alpha");
  const auto b = giveaway("Beta");
  EXPECT_EQ(ok("get_active_giveaway"), nullptr);
  ok("start_giveaway", {{"id", a}});
  // Drops the events of the first start, so the list below holds just what the second one caused.
  shell.clear_events();
  ok("start_giveaway", {{"id", b}});
  EXPECT_EQ(ok("get_active_giveaway")["giveaway"]["title"], "Beta");
  // Closing Alpha adds no entry of its own. One start gives one log entry, followed by one update.
  EXPECT_THAT(event_names(), ElementsAre("activity-log", "giveaway-updated"));
  auto entry = activity().at(0);
  EXPECT_EQ(entry["kind"], "giveaway");
  EXPECT_EQ(entry["title"], "Beta");
  EXPECT_EQ(entry["detail"], "Started");
  EXPECT_EQ(entry["path"], "/giveaways");
  EXPECT_EQ(entry["entityId"], b);

  shell.clear_events();
  EXPECT_EQ(error("start_giveaway", {{"id", "missing"}}), "Giveaway not found.");
  EXPECT_EQ(ok("get_active_giveaway"), nullptr);  // the open run was closed all the same
  EXPECT_TRUE(shell.events().empty());

  EXPECT_EQ(ok("stop_giveaway"), nullptr);  // nothing running: no entry, still the event
  EXPECT_THAT(event_names(), ElementsAre("giveaway-updated"));

  // A duration too long to end on any date is refused, and the running giveaway keeps running.
  ok("start_giveaway", {{"id", a}});
  // An existing record serves as a template. Which one comes first does not matter, because the id
  // and the duration are both replaced.
  auto forever = ok("list_giveaways")[0];
  forever["id"] = "";
  // The largest 64-bit number of minutes. Saving it is allowed; the refusal comes at the start,
  // when an end time has to be worked out.
  forever["durationMins"] = std::numeric_limits<std::int64_t>::max();
  const std::string long_id = ok("upsert_giveaway", {{"gw", forever}})["id"];
  shell.clear_events();
  EXPECT_EQ(error("start_giveaway", {{"id", long_id}}),
            "The giveaway’s duration is too long to schedule. Use a shorter duration.");
  // Unlike the unknown id above, which closed the open run before failing, a duration that is too
  // long is refused before anything is closed, so Alpha is still running.
  EXPECT_EQ(ok("get_active_giveaway")["giveaway"]["id"], a);
  EXPECT_TRUE(shell.events().empty());
  ok("stop_giveaway");
}

TEST_F(Library, DrawAnnouncesInChatLogsWinnersAndKeepsHistory) {
  const auto id = giveaway("Key drop", 5);
  // Two different refusals: here no giveaway is open, while after the start one is open but empty.
  // The second leaves it open, as the entries that follow are still accepted.
  EXPECT_EQ(error("draw_giveaway"), "No open giveaway.");
  ok("start_giveaway", {{"id", id}});
  EXPECT_EQ(error("draw_giveaway"), "No one has entered yet.");
  enter("alice");
  enter("bob");
  // The test keeps the receiving end and puts the sending end into the state, so it can read what
  // the bot would say without a connection.
  auto [tx, rx] = core::make_chat_queue();
  *state().chat_tx.lock() = tx;
  shell.clear_events();

  auto winners = ok("draw_giveaway");
  ASSERT_EQ(winners.size(), 2u);  // five wanted, two entered: both win
  // The expected text follows the order of the answer, since either viewer may be drawn first. It
  // reads "@alice, @bob" or "@bob, @alice".
  std::string mentions = "@" + winners[0]["login"].get<std::string>() + ", @" + winners[1]["login"].get<std::string>();
  EXPECT_THAT(event_names(), ElementsAre("activity-log", "giveaway-updated"));
  EXPECT_EQ(activity().at(0)["detail"], "Winner(s): " + mentions);
  // This does not wait, so the announcement must already be in the queue when the draw command
  // answers.
  auto said = rx.try_receive();
  ASSERT_TRUE(said);
  EXPECT_THAT(said->text, HasSubstr("wins a key"));

  // A draw also closes the giveaway, and its run moves into the history.
  EXPECT_EQ(ok("get_active_giveaway"), nullptr);
  EXPECT_EQ(ok("list_giveaway_history").size(), 1u);
  // A missing limit, zero, a negative one and a large one each still give the single run. An odd
  // number neither empties the list nor is refused; only a wrong type is, as below.
  for (json limit : {json(nullptr), json(0), json(-1), json(1000)})
    EXPECT_EQ(ok("list_giveaway_history", {{"limit", limit}}).size(), 1u) << limit;
  EXPECT_THAT(error("list_giveaway_history", {{"limit", "5"}}), HasSubstr("sent something unusable as “limit”"));
  EXPECT_EQ(error("list_giveaway_history", {{"limit", 5.5}}),
            "Only whole numbers are taken here, not 5.5. Enter a whole number.");
}

// No sending end is placed in the state here, so there is nowhere to announce. The draw must not
// depend on that.
TEST_F(Library, DrawWithoutABotStillReturnsAndLogsTheWinners) {
  ok("start_giveaway", {{"id", giveaway("Solo")}});
  enter("carol");
  EXPECT_EQ(ok("draw_giveaway")[0]["login"], "carol");
  // The newest entry is taken because starting the giveaway has already logged one.
  EXPECT_EQ(activity().back()["detail"], "Winner(s): @carol");
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next command reads it.
void write(const fs::path& p, const std::string& bytes = "data") { std::ofstream(p, std::ios::binary) << bytes; }

TEST_F(Library, MediaImportTestPlayAndDelete) {
  // The name carries a space and an upper-case ending on purpose. The clip takes "Air Horn" as its
  // name, and its stored file ends in .mp3.
  const fs::path src = home.root() / "Air Horn.MP3";
  // The bytes are no real sound, yet the import below succeeds as one: the type comes from the
  // file's ending, not its content.
  write(src, "ID3 not really a song");
  auto clip = ok("import_media", {{"path", src.string()}, {"name", nullptr}});
  EXPECT_EQ(clip["mediaType"], "sound");
  EXPECT_EQ(clip["name"], "Air Horn");
  const std::string file = clip["fileName"];
  // The stored file is named after the clip's id, so two imports of one source do not overwrite
  // each other.
  EXPECT_EQ(file, clip["id"].get<std::string>() + ".mp3");
  EXPECT_TRUE(fs::exists(media::media_dir() / file));
  // Importing the same source again makes a second clip. A given name is used with the spaces
  // around it removed. This clip is the one left at the end.
  EXPECT_EQ(ok("import_media", {{"path", src.string()}, {"name", "  Horn  "}})["name"], "Horn");

  const fs::path text = home.root() / "notes.TXT";
  write(text);
  EXPECT_EQ(error("import_media", {{"path", text.string()}}),
            "Unsupported file type .txt. Use sound (mp3/wav/ogg/m4a), image (png/jpg/webp), gif, or video "
            "(mp4/webm/mov).");
  EXPECT_EQ(error("import_media", {{"path", (home.root() / "nope.mp3").string()}}), "File not found");

  // With no overlay page listening a test play would reach nobody: refused, and nothing is logged.
  shell.clear_events();
  EXPECT_EQ(error("test_media", {{"id", clip["id"]}}),
            "No overlay page is connected. Add the browser source in OBS first.");
  EXPECT_TRUE(activity().empty());
  // The subscription stands in for an open overlay page. It is kept in a variable so that a
  // listener is still there for the test play.
  auto page = state().overlay->subscribe();
  EXPECT_EQ(ok("test_media", {{"id", clip["id"]}}), nullptr);
  std::string frame;
  std::uint64_t lagged = 0;
  // Takes the one frame that the test play sent, so the later check starts from an empty queue.
  ASSERT_TRUE(page->try_next(frame, lagged));
  EXPECT_EQ(json::parse(frame)["url"], "/media/" + file);
  auto entry = activity().back();
  EXPECT_EQ(entry["title"], "Air Horn");
  EXPECT_EQ(entry["detail"], "Test played sound on overlay");
  EXPECT_EQ(entry["path"], "/media");
  EXPECT_EQ(error("test_media", {{"id", "missing"}}), "Media clip not found");
  // With the overlay's port held by another program, a test play says so instead of "ok".
  state().overlay->set_failure("The OBS overlay is not running.");
  EXPECT_EQ(error("test_media", {{"id", clip["id"]}}), "The OBS overlay is not running.");
  // Neither the unknown clip nor the refused play has put a frame in the queue.
  EXPECT_FALSE(page->try_next(frame, lagged));

  EXPECT_EQ(ok("delete_media", {{"id", clip["id"]}}), nullptr);
  EXPECT_FALSE(fs::exists(media::media_dir() / file));
  // Deleting an id that does not exist counts as done and removes nothing else.
  EXPECT_EQ(ok("delete_media", {{"id", "missing"}}), nullptr);
  EXPECT_EQ(ok("list_media").size(), 1u);
}

TEST_F(Library, ResetEmptiesEverythingInOrder) {
  // The test keeps its own share of this store, so it can look at the tokens after the reset.
  auto keychain = std::make_shared<platform::MemorySecretStore>();
  twitch::TwitchContext ctx;
  ctx.auth.secrets = keychain;
  twitch::attach_context(app, ctx);
  ASSERT_TRUE(twitch::auth::store_tokens(*keychain, {"access", "refresh"}));
  // Control is switched on and given a token so that the reset has something to undo; otherwise
  // the last two checks would pass without it doing anything.
  state().control->set_enabled(true);
  state().control->set_token("0123456789abcdef0123456789abcdef");
  set("channel", "somechannel");
  ok("start_giveaway", {{"id", giveaway("Running")}});
  enter("dave");
  const fs::path src = home.root() / "pic.png";
  write(src);
  ok("import_media", {{"path", src.string()}});
  const fs::path dir = media::media_dir();
  // The folder is given each kind of entry the reset must tell apart: a file that belongs to no
  // clip, a sub-folder with content, and a link to a file outside.
  write(dir / "stray.bin");
  fs::create_directory(dir / "keep");
  write(dir / "keep" / "inside.bin");
  const fs::path outside = home.root() / "outside.txt";
  write(outside);
  fs::create_symlink(outside, dir / "link.txt");
  // A count other than zero, so that the zero in the status event proves it was cleared.
  state().status.lock()->chat_lines = 7;
  shell.clear_events();

  EXPECT_EQ(ok("reset_app"), nullptr);
  // The order counts: the window gets the emptied status first and is then told of the reset.
  EXPECT_THAT(event_names(), ElementsAre("status-changed", "app-reset"));
  auto status = json::parse(shell.payloads("status-changed").at(0));
  EXPECT_EQ(status["chatLines"], 0);
  EXPECT_EQ(status["channel"], nullptr);
  // Files go, the sub-folder stays, and a link is removed without touching what it pointed to.
  std::vector<std::string> left;
  // This lists only the folder's direct entries, so the file inside keep needs its own check
  // below.
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ElementsAre("keep"));
  EXPECT_TRUE(fs::exists(dir / "keep" / "inside.bin"));
  EXPECT_TRUE(fs::exists(outside));
  for (const char* list : {"list_commands", "list_timers", "list_giveaways", "list_automations", "list_variables",
                           "list_media", "list_giveaway_history"})
    EXPECT_EQ(ok(list), json::array()) << list;
  EXPECT_EQ(ok("get_settings")["channel"], "");
  EXPECT_FALSE(twitch::auth::has_ads_tokens(*keychain));
  auto token = keychain->read(twitch::auth::kAccessTokenAccount);
  // The read itself must succeed and find nothing. Testing only for a missing value would not tell
  // a removed token from a store that could not be read.
  EXPECT_TRUE(token && !*token);
  EXPECT_FALSE(state().control->enabled());
  EXPECT_EQ(state().control->token_snapshot(), "");
}

// Dropping the settings table makes emptying the database fail. The reset has to try that step
// before it touches files or tokens, which cannot be rolled back, so a failure leaves everything
// in agreement.
TEST_F(Library, AResetThatCannotEmptyTheDatabaseKeepsFilesAndTokens) {
  auto keychain = std::make_shared<platform::MemorySecretStore>();
  twitch::TwitchContext ctx;
  ctx.auth.secrets = keychain;
  twitch::attach_context(app, ctx);
  ASSERT_TRUE(twitch::auth::store_tokens(*keychain, {"access", "refresh"}));
  const fs::path src = home.root() / "pic.png";
  write(src);
  auto clip = ok("import_media", {{"path", src.string()}});
  // The path is worked out before the reset, from the name the clip was stored under.
  const fs::path file = media::media_dir() / clip["fileName"].get<std::string>();
  ASSERT_TRUE(fs::exists(file));
  { ASSERT_TRUE(state().db.lock()->exec("DROP TABLE settings")); }
  shell.clear_events();

  EXPECT_EQ(error("reset_app"),
            "The database does not have the layout this version of Wavelark expects. Restart Wavelark; if this "
            "stays, restore a backup.");
  // The clip still names its file, and the account its tokens.
  EXPECT_TRUE(fs::exists(file));
  auto token = keychain->read(twitch::auth::kAccessTokenAccount);
  // Three steps: the read succeeded, a token is there, and it is still the one stored above.
  EXPECT_TRUE(token && *token && **token == "access");
  // No event is sent, so the window is not told of a reset that did not happen.
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace wavelark::window_api

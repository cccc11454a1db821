// The control API over HTTP: the real server of a real set-up, asked with curl on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <variant>

#include <nlohmann/json.hpp>

#include "control/api_host.hpp"
#include "control/curl.hpp"
#include "control/routes.hpp"
#include "control/server.hpp"
#include "core/chat_queue.hpp"
#include "core/stored_settings.hpp"
#include "db/storage.hpp"
#include "giveaway/giveaway.hpp"
#include "overlay/overlay_hub.hpp"
#include "streamdeck/streamdeck.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace wavelark::control {
namespace {

using test_support::ApiHost;
using test_support::curl;
using test_support::CurlAnswer;

// Thirty-two characters that include the letters a to f. The access test depends on both facts: it
// sends the token in upper case, and it sends its first 16 characters, and neither may pass.
constexpr const char* kApiToken = "0123456789abcdef0123456789abcdef";
// A whole header line, in the form curl's -H option takes, so it can stand directly in a header
// list.
const std::string kAuth = std::string("x-wavelark-token: ") + kApiToken;
const std::string kJson = "Content-Type: application/json";

// The fixture is built anew for each test, so each test has its own running server, state and
// recording shell. The tests rely on this: they expect empty lists and count events from zero.
struct Api : ::testing::Test {
  ApiHost host{true, kApiToken};

  // A header list passed here replaces the default one, so the token goes out only if the caller
  // includes kAuth. An empty list sends a request with no token at all.
  CurlAnswer get(const std::string& path, std::vector<std::string> headers = {kAuth}) {
    return curl(host.port(), "GET", path, headers);
  }
  // Without a body curl gets no data option, so the request has no content type of its own.
  // Callers that pass a body add kJson to the headers themselves.
  CurlAnswer post(const std::string& path, std::vector<std::string> headers = {kAuth},
                  std::optional<std::string> body = std::nullopt) {
    return curl(host.port(), "POST", path, headers, body);
  }

  // Runs fn while the database lock is held and releases it once the result has been built. The
  // plain auto return type yields a value, never a reference into the locked connection. Keep
  // requests out of fn: a route that needs the database would wait for this same lock.
  template <class Fn>
  auto with_db(Fn fn) {
    auto db = host.state().db.lock();
    return fn(*db);
  }
  // The activity entries pushed so far, as parsed JSON.
  std::vector<nlohmann::json> activity() {
    // The list is rebuilt from the shell's recorded payloads on each call, oldest first, so back()
    // is the newest entry. A payload that isn't valid JSON throws and so fails the test.
    std::vector<nlohmann::json> out;
    for (const auto& p : host.shell.payloads("activity-log")) out.push_back(nlohmann::json::parse(p));
    return out;
  }
};

// The body is compared byte for byte, so key order and spacing are part of what is tested: {"ok":
// true} with a space would not pass for {"ok":true}. Both checks are EXPECT, so a loop over cases
// goes on after a mismatch.
void expect_answer(const CurlAnswer& a, int status, const std::string& body, const std::string& what = "") {
  EXPECT_EQ(a.status, status) << what << " " << a.body;
  EXPECT_EQ(a.body, body) << what;
}

// Shows which refusal wins when several apply: first the switch, then a missing configured token,
// then the header. With the API off and no token set, for example, the answer is the "disabled"
// 503 and not the "not configured" one.
TEST_F(Api, AccessCheckInItsOrder) {
  struct Case {
    const char* name;
    bool enabled;
    std::string token;
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  const std::string off = R"({"error":"Stream Deck control API is disabled"})";
  const std::string unset = R"({"error":"Stream Deck control token not configured"})";
  const std::string wrong = R"({"error":"Invalid or missing token"})";
  const std::string t = kApiToken;
  // A few rows need a closer look. "x-wavelark-token;" with a semicolon is curl's way to send a
  // header with an empty value. The row outside ASCII sends exactly the configured bytes and is
  // still refused. The two rows with a doubled header show that the first one decides, so a right
  // token in second place doesn't help. An empty expected body means that the body isn't compared,
  // since the two paths below answer differently when admitted.
  const Case cases[] = {
      {"off, right token", false, t, {kAuth}, 503, off},
      {"off, no token", false, "", {}, 503, off},
      {"no token configured", true, "", {kAuth}, 503, unset},
      {"no header", true, t, {}, 401, wrong},
      {"empty header", true, t, {"x-wavelark-token;"}, 401, wrong},
      {"upper-case token", true, t, {"x-wavelark-token: 0123456789ABCDEF0123456789ABCDEF"}, 401, wrong},
      {"prefix", true, t, {"x-wavelark-token: " + t.substr(0, 16)}, 401, wrong},
      {"byte outside ASCII", true, "caf\xc3\xa9", {"x-wavelark-token: caf\xc3\xa9"}, 401, wrong},
      {"wrong first, right second", true, t, {"x-wavelark-token: nope", kAuth}, 401, wrong},
      {"right first, wrong second", true, t, {kAuth, "x-wavelark-token: nope"}, 200, ""},
      {"name in capitals", true, t, {std::string("X-WAVELARK-TOKEN: ") + kApiToken}, 200, ""},
  };
  for (const auto& c : cases) {
    // Switch and token are changed on the running server, so each case also shows that a change
    // takes effect at the next request without a restart.
    host.hub().set_enabled(c.enabled);
    host.hub().set_token(c.token);
    for (const char* path : {"/api/v1/status", "/api/v1/commands"}) {
      auto a = get(path, c.headers);
      EXPECT_EQ(a.status, c.status) << c.name << " " << path;
      if (!c.body.empty()) {
        EXPECT_EQ(a.body, c.body) << c.name;
      }
      EXPECT_TRUE(a.has_header("Content-Type: application/json")) << c.name;
    }
    // An action route refuses the same way and does nothing.
    auto a = post("/api/v1/giveaways/stop", c.headers);
    EXPECT_EQ(a.status, c.status) << c.name;
  }
  // Of the eleven cases two expect 200, and a stop emits this event even when no giveaway runs.
  // Two events therefore prove that the nine refused stops never reached the route.
  EXPECT_EQ(host.shell.payloads("giveaway-updated").size(), 2u) << "only the two admitted stops acted";
}

// Most POST rows carry a wrong token on purpose: if the token were checked first, they would all
// answer 401. Only the well-formed chat request does, which places the token check after the body
// has been read. The rows with the right token show that it doesn't change a 404, 405 or 421.
TEST_F(Api, RequestsTheServerRefusesNeverReachTheTokenCheck) {
  const std::string bad = "x-wavelark-token: nope";
  struct Case {
    const char* name;
    std::string method, path;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    int status;
  };
  // One byte over the limit, and only spaces. Such a body isn't valid JSON either, so a 413
  // instead of a 400 shows that size is judged before content.
  const std::string big(kMaxBodyBytes + 1, ' ');
  const Case cases[] = {
      {"chat without content type", "POST", "/api/v1/chat", {bad}, R"({"message":"hi"})", 415},
      {"chat as text/plain", "POST", "/api/v1/chat", {bad, "Content-Type: text/plain"}, R"({"message":"hi"})", 415},
      {"chat, broken JSON", "POST", "/api/v1/chat", {bad, kJson}, R"({"message":)", 400},
      {"chat, not a chat body", "POST", "/api/v1/chat", {bad, kJson}, "{}", 422},
      {"chat, message a number", "POST", "/api/v1/chat", {bad, kJson}, R"({"message":5})", 422},
      {"chat, 2 MiB + 1 byte", "POST", "/api/v1/chat", {bad, kJson}, big, 413},
      {"chat, well-formed, wrong token", "POST", "/api/v1/chat", {bad, kJson}, R"({"message":"hi"})", 401},
      {"id that is not UTF-8", "POST", "/api/v1/commands/%FF/run", {bad}, std::nullopt, 400},
      {"unknown path", "GET", "/api/v1/nothing", {kAuth}, std::nullopt, 404},
      {"read path with POST", "POST", "/api/v1/status", {kAuth}, std::nullopt, 405},
      {"action path with GET", "GET", "/api/v1/giveaways/stop", {kAuth}, std::nullopt, 405},
      // A page that rebound its own DNS name to 127.0.0.1 sends that name; the right token does not help.
      {"foreign Host", "POST", "/api/v1/giveaways/stop", {kAuth, "Host: rebind.attacker.example"}, std::nullopt, 421},
      {"foreign Host, our port",
       "GET",
       "/api/v1/status",
       {kAuth, "Host: evil.example:" + std::to_string(host.port())},
       std::nullopt,
       421},
  };
  for (const auto& c : cases) {
    auto a = curl(host.port(), c.method, c.path, c.headers, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.status == 404) {
      EXPECT_EQ(a.body, "") << c.name;
    }
    // The refusal for size is the one answer here that isn't required to carry the cross-origin
    // header.
    if (c.status != 413) {
      EXPECT_TRUE(a.has_header("Access-Control-Allow-Origin: *")) << c.name;
    }
  }

  // A cross-origin preflight is answered without a token.
  auto pre = curl(host.port(), "OPTIONS", "/api/v1/chat",
                  {"Origin: http://localhost", "Access-Control-Request-Method: POST",
                   "Access-Control-Request-Headers: x-wavelark-token, content-type"});
  // A browser sends this request by itself before a cross-origin call with a custom header or a
  // JSON content type, and it can't attach the token to it. If the preflight needed the token, no
  // web page could make the real call.
  EXPECT_EQ(pre.status, 200);
  EXPECT_TRUE(pre.has_header("Access-Control-Allow-Origin: *"));
  EXPECT_TRUE(pre.has_header("Access-Control-Allow-Headers: *"));
  EXPECT_TRUE(activity().empty());
}

TEST_F(Api, StatusIsTheLiveStatusAndTheSwitch) {
  // The stored channel differs from the live one, so the null expected below proves that the route
  // doesn't fall back on the saved setting.
  with_db([](db::Connection& db) { return db::set_setting(db, "channel", "saved_channel"); });
  expect_answer(get("/api/v1/status"), 200,
                R"({"ok":true,"connected":false,"connecting":false,"channel":null,"version":"0.1.8",)"
                R"("controlEnabled":true})");
  {
    // The inner block releases the status lock before the request goes out; the route has to read
    // the same status to answer.
    auto st = host.state().status.lock();
    st->connected = true;
    st->channel = "live_channel";
  }
  expect_answer(get("/api/v1/status"), 200,
                R"({"ok":true,"connected":true,"connecting":false,"channel":"live_channel","version":"0.1.8",)"
                R"("controlEnabled":true})");
}

TEST_F(Api, ListsAreCompactOrderedAndUnfiltered) {
  for (const char* path : {"/api/v1/commands", "/api/v1/automations", "/api/v1/giveaways", "/api/v1/media"})
    expect_answer(get(path), 200, "[]", path);

  // The automations and the clips are stored in the reverse of the expected order, so a list in
  // order of insertion would fail. "Big raid" goes in before "alert" and must come out after it; a
  // plain byte comparison would also put the capital B first.
  std::string cmd_b, cmd_a, auto_b, auto_a, gw, clip_b, clip_a;
  with_db([&](db::Connection& db) {
    // Stored as "Bye" but expected as "bye" in the list: the name of a command comes back in small
    // letters, while automations and clips keep their capitals. It is also disabled, and must be
    // listed all the same.
    cmd_b = db::upsert_command(db, {.name = "Bye", .response = "bye", .enabled = false})->id;
    cmd_a = db::upsert_command(db, {.name = "hello", .response = "hi", .enabled = true})->id;
    auto_b = db::upsert_automation(db, {.name = "Big raid",
                                        .trigger_type = "raid",
                                        .action_type = "chat",
                                        .action_payload = "wow",
                                        .enabled = true})
                 ->id;
    auto_a = db::upsert_automation(db, {.name = "alert",
                                        .trigger_type = "subscribe",
                                        .action_type = "chat",
                                        .action_payload = "thanks",
                                        .enabled = false})
                 ->id;
    gw = db::upsert_giveaway(db, {.title = "Keys",
                                  .entry_command = "!enter",
                                  .draw_command = "!draw",
                                  .winner_count = 1,
                                  .eligibility = "everyone",
                                  .enabled = false})
             ->id;
    clip_b = db::upsert_media(db, {.name = "Boom", .media_type = "sound", .file_name = "b.mp3"})->id;
    clip_a = db::upsert_media(db, {.name = "airhorn", .media_type = "sound", .file_name = "a.mp3"})->id;
    return 0;
  });
  // A small letter before a capital: ordered without regard to case.
  expect_answer(get("/api/v1/commands"), 200,
                R"([{"id":")" + cmd_b + R"(","name":"bye","enabled":false},{"id":")" + cmd_a +
                    R"(","name":"hello","enabled":true}])");
  expect_answer(get("/api/v1/automations"), 200,
                R"([{"id":")" + auto_a + R"(","name":"alert","enabled":false,"triggerType":"subscribe"},{"id":")" +
                    auto_b + R"(","name":"Big raid","enabled":true,"triggerType":"raid"}])");
  // "enabled" is the stored setting and "active" says whether a run is open, so the two are
  // reported separately.
  expect_answer(get("/api/v1/giveaways"), 200,
                R"([{"id":")" + gw + R"(","title":"Keys","enabled":false,"active":false}])");
  expect_answer(get("/api/v1/media"), 200,
                R"([{"id":")" + clip_a + R"(","name":"airhorn"},{"id":")" + clip_b + R"(","name":"Boom"}])");

  // A storage failure is a 500 with SQLite's own text, and nothing else.
  with_db([](db::Connection& db) { return db.exec("DROP TABLE media_clips"); });
  expect_answer(get("/api/v1/media"), 500, R"({"error":"no such table: media_clips"})");
  EXPECT_TRUE(activity().empty()) << "read routes write no activity";
}

// A play needs the record, its file with content, and a subscribed page. The test first sets up
// all three and plays once, then takes the conditions away one after another and checks each
// refusal.
TEST_F(Api, PlayMedia) {
  std::string id = with_db([](db::Connection& db) {
    return db::upsert_media(
               db, {.name = "Airhorn", .media_type = "sound", .file_name = "a.mp3", .duration_ms = 3000, .volume = 50})
        ->id;
  });
  const auto file = media::media_dir() / "a.mp3";
  std::ofstream(file, std::ios::binary) << "ID3 not really a song";
  // Subscribed before the first play, because the message is read from this subscription
  // afterwards.
  auto page = host.state().overlay->subscribe();

  expect_answer(post("/api/v1/media/nope/play"), 404, R"({"error":"Media clip not found"})");
  expect_answer(post("/api/v1/media/" + id + "/play"), 200, R"({"ok":true})");

  std::string played;
  std::uint64_t lagged = 0;
  // try_next is called once, without a retry, so the message must already be in the page's queue
  // when the HTTP answer arrives.
  ASSERT_TRUE(page->try_next(played, lagged));
  EXPECT_EQ(nlohmann::json::parse(played)["url"], "/media/a.mp3");
  auto entries = activity();
  // Exactly one entry: the request for the unknown clip before it was answered with 404 and left
  // no trace in the feed.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["kind"], "media");
  EXPECT_EQ(entries[0]["title"], "Airhorn");
  EXPECT_EQ(entries[0]["detail"], "Played sound on overlay (Stream Deck)");
  EXPECT_EQ(entries[0]["path"], "/media");
  EXPECT_EQ(entries[0]["entityId"], id);

  // A play that would show nothing is refused with what is wrong, and the feed says it was not played.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int status;
    std::string error;
  } cases[] = {
      {"file deleted", [&] { std::filesystem::remove(file); }, 409,
       "The file of “Airhorn” is missing from the media folder. Import the clip again."},
      {"file of 0 bytes", [&] { std::ofstream(file, std::ios::binary).flush(); }, 409,
       "The file of “Airhorn” is empty (0 bytes). Import the clip again from a file that plays."},
      {"no page connected",
       [&] {
         // The file gets its content back first; otherwise the request would still have an empty
         // file as well as no page.
         std::ofstream(file, std::ios::binary) << "ID3 again";
         page.reset();
       },
       503, "No overlay page is connected. Add the browser source in OBS first."},
      {"overlay not running",
       [&] {
         page = host.state().overlay->subscribe();
         host.state().overlay->set_failure(
             "The OBS overlay is not running: another program is already using port 1919.");
       },
       503, "The OBS overlay is not running: another program is already using port 1919."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto before = activity().size();
    // The expected body is built with the JSON library, not by hand, so the quotation marks and
    // any escapes in the message come out as valid JSON.
    expect_answer(post("/api/v1/media/" + id + "/play"), c.status, nlohmann::json{{"error", c.error}}.dump());
    // In the case without a page the pointer is empty, and there is no queue to look into.
    if (page) {
      EXPECT_FALSE(page->try_next(played, lagged)) << "nothing was sent to the page";
    }
    // Unlike the unknown id, a known clip that can't be played adds one entry. The count is
    // compared with the one taken after arrange, so entries from earlier cases don't matter.
    ASSERT_EQ(activity().size(), before + 1);
    EXPECT_EQ(activity().back()["detail"], "Not played (Stream Deck) \u2014 " + c.error);
    EXPECT_EQ(activity().back()["entityId"], id);
  }

  with_db([](db::Connection& db) { return db.exec("DROP TABLE media_clips"); });
  expect_answer(post("/api/v1/media/" + id + "/play"), 500, R"({"error":"no such table: media_clips"})");
}

TEST_F(Api, ChatQueuesTheTrimmedLine) {
  const auto say = [&](const std::string& body) { return post("/api/v1/chat", {kAuth, kJson}, body); };
  // No bot is connected at this point, yet the answer is about the empty text: the message is
  // trimmed and checked before the connection is.
  expect_answer(say(R"({"message":" \t\n "})"), 400, R"({"error":"Message is empty"})");
  expect_answer(say(R"({"message":"hello"})"), 400, R"({"error":"Bot is not connected."})");

  // Putting a sender into the shared state is enough for the chat route to accept messages; the
  // status still says "not connected". The test keeps the receiving end, so it can read what a bot
  // would have sent.
  auto [tx, rx] = core::make_chat_queue();
  *host.state().chat_tx.lock() = tx;
  // The doubled backslashes send JSON escapes, here a no-break space in front and a newline
  // behind. Both are trimmed, so the queue gets "hello chat", and the unknown field "extra" is
  // ignored.
  expect_answer(say("{\"message\":\"\\u00a0 hello chat \\n\",\"extra\":[1]}"), 200, R"({"ok":true,"queued":true})");
  // A JSON array with one string is accepted in place of the object, and its element is taken as
  // the message.
  expect_answer(say(R"(["one-element form"])"), 200, R"({"ok":true,"queued":true})");
  EXPECT_EQ(rx.try_receive()->text, "hello chat");
  EXPECT_EQ(rx.try_receive()->text, "one-element form");
  auto entries = activity();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["kind"], "chat");
  EXPECT_EQ(entries[0]["title"], "Bot message");
  EXPECT_EQ(entries[0]["detail"], "hello chat (Stream Deck)");
  EXPECT_EQ(entries[0]["path"], "/");
  EXPECT_TRUE(entries[0]["entityId"].is_null());

  // The chat connection ended but its sender is still there.
  { auto gone = std::move(rx); }
  // The sender in the state gets the request past the check for a bot, and only the send itself
  // fails. Hence a 500 here and not the 400 for a missing connection.
  expect_answer(say(R"({"message":"anyone?"})"), 500, R"({"error":"channel closed"})");
  // Still two: a message that couldn't be queued is not recorded as sent.
  EXPECT_EQ(activity().size(), 2u);
}

// A stop with nothing to stop succeeds and still emits its event, so a client may repeat it
// freely. Draw and start need something to work on and answer 400. None of the three writes an
// activity entry.
TEST_F(Api, GiveawayRoutesWithNothingRunning) {
  expect_answer(post("/api/v1/giveaways/stop"), 200, R"({"ok":true})");
  EXPECT_EQ(host.shell.payloads("giveaway-updated").size(), 1u);
  expect_answer(post("/api/v1/giveaways/draw"), 400, R"({"error":"No open giveaway."})");
  expect_answer(post("/api/v1/giveaways/nope/start"), 400, R"({"error":"Giveaway not found."})");
  EXPECT_TRUE(activity().empty());
}

// Follows one giveaway through its life: start, a draw refused for want of entries, a draw with a
// winner, then restarts and a stop. The steps share one database and one shell, so the counts
// further down include all that happened before.
TEST_F(Api, AGiveawayStartedDrawnAndAnnouncedFromTheDeck) {
  const std::string id = with_db([](db::Connection& db) {
    return db::upsert_giveaway(db, {.title = "Keys",
                                    .prize = "a key",
                                    .entry_command = "!enter",
                                    .draw_command = "!draw",
                                    .winner_count = 1,
                                    .eligibility = "everyone",
                                    .announce_template = "${winner} wins ${prize} of ${entries}!",
                                    .enabled = true})
        ->id;
  });
  expect_answer(post("/api/v1/giveaways/" + id + "/start"), 200, R"({"ok":true})");
  expect_answer(get("/api/v1/giveaways"), 200,
                R"([{"id":")" + id + R"(","title":"Keys","enabled":true,"active":true}])");
  // The refusal leaves the giveaway open; the later draw works on the same run.
  expect_answer(post("/api/v1/giveaways/draw"), 400, R"({"error":"No one has entered yet."})");

  // Entries belong to a run and not to the giveaway, so the id of the open run has to be looked up
  // after the start. The outer dereference takes the query's result, the arrow the view inside it.
  const std::string run = with_db([](db::Connection& db) { return (*giveaway::get_active_view(db))->run_id; });
  with_db([&](db::Connection& db) {
    // A single entry makes the draw predictable: whoever picks at random can only pick "viewer",
    // and ${entries} must become 1.
    return db.exec("INSERT INTO giveaway_entries (run_id, user_id, login, entered_at) VALUES ('" + run +
                   "', '42', 'viewer', '2026-01-01T00:00:00Z')");
  });
  auto [tx, rx] = core::make_chat_queue();
  *host.state().chat_tx.lock() = tx;
  expect_answer(post("/api/v1/giveaways/draw"), 200, R"({"ok":true})");
  // Traced through the template: ${winner} becomes "@viewer", ${prize} becomes "a key" and
  // ${entries} becomes "1".
  EXPECT_EQ(rx.try_receive()->text, "@viewer wins a key of 1!");
  // The draw closed the run but left the giveaway enabled, so it can be started again below.
  expect_answer(get("/api/v1/giveaways"), 200,
                R"([{"id":")" + id + R"(","title":"Keys","enabled":true,"active":false}])");

  auto entries = activity();
  // One entry for the start and one for the draw that found a winner; the draw without entries
  // wrote none.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["title"], "Keys");
  EXPECT_EQ(entries[0]["detail"], "Started (Stream Deck)");
  EXPECT_EQ(entries[0]["entityId"], id);
  EXPECT_EQ(entries[1]["kind"], "giveaway");
  EXPECT_EQ(entries[1]["detail"], "Winner(s): @viewer (Stream Deck)");
  EXPECT_EQ(entries[1]["path"], "/giveaways");
  EXPECT_EQ(host.shell.payloads("giveaway-updated").size(), 2u) << "start and draw; not the refused draw";

  // A start with an unknown id still closes the running giveaway; a stop then finds nothing to record.
  expect_answer(post("/api/v1/giveaways/" + id + "/start"), 200, R"({"ok":true})");
  expect_answer(post("/api/v1/giveaways/nope/start"), 400, R"({"error":"Giveaway not found."})");
  expect_answer(get("/api/v1/giveaways"), 200,
                R"([{"id":")" + id + R"(","title":"Keys","enabled":true,"active":false}])");
  expect_answer(post("/api/v1/giveaways/" + id + "/start"), 200, R"({"ok":true})");
  expect_answer(post("/api/v1/giveaways/stop"), 200, R"({"ok":true})");
  // This stop had a run to close and so is recorded, unlike a stop with nothing running.
  EXPECT_EQ(activity().back()["detail"], "Stopped (Stream Deck)");
}

// Commands and automations treat a missing bot differently. A command with text to send reports it
// as a 400, but only after its clip and its entry are done; an automation answers 200 all the
// same.
TEST_F(Api, RunCommandAndAutomation) {
  std::string clip, with_clip, blank, disabled, chat_auto;
  with_db([&](db::Connection& db) {
    clip = db::upsert_media(db, {.name = "Airhorn", .media_type = "sound", .file_name = "a.mp3"})->id;
    with_clip =
        db::upsert_command(db, {.name = "horn", .response = "Hi ${user}!", .enabled = true, .media_id = clip})->id;
    // A response of two spaces counts as no text. The command has nothing to send, so it succeeds
    // below even while no bot is connected.
    blank = db::upsert_command(db, {.name = "quiet", .response = "  ", .enabled = true})->id;
    disabled = db::upsert_command(db, {.name = "off", .response = "x", .enabled = false})->id;
    chat_auto = db::upsert_automation(db, {.name = "Thanks",
                                           .trigger_type = "raid",
                                           .action_type = "chat",
                                           .action_payload = "thanks",
                                           .enabled = true})
                    ->id;
    return 0;
  });
  // The clip needs its file and a listening page to play; without them the entry checked below
  // could not count on a played clip.
  std::ofstream(media::media_dir() / "a.mp3", std::ios::binary) << "ID3 not really a song";
  auto page = host.state().overlay->subscribe();
  expect_answer(post("/api/v1/commands/nope/run"), 400, R"({"error":"Command not found"})");
  expect_answer(post("/api/v1/commands/" + disabled + "/run"), 400, R"({"error":"Command is disabled"})");
  EXPECT_TRUE(activity().empty());
  // Without a bot the clip still plays and the entry is still written before the refusal.
  expect_answer(post("/api/v1/commands/" + with_clip + "/run"), 400, R"({"error":"Bot is not connected."})");
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0]["title"], "!horn");
  EXPECT_EQ(activity()[0]["detail"], "Triggered by Stream Deck \u00b7 media Airhorn");
  expect_answer(post("/api/v1/commands/" + blank + "/run"), 200, R"({"ok":true})");

  auto [tx, rx] = core::make_chat_queue();
  *host.state().chat_tx.lock() = tx;
  expect_answer(post("/api/v1/commands/" + with_clip + "/run"), 200, R"({"ok":true})");
  // ${user} is filled with "Stream Deck", as no viewer called the command. This is the first
  // message in the queue, so nothing from the earlier runs was held back and sent late.
  EXPECT_EQ(rx.try_receive()->text, "Hi Stream Deck!");

  expect_answer(post("/api/v1/automations/nope/run"), 400, R"({"error":"Automation not found"})");
  *host.state().chat_tx.lock() = std::nullopt;
  // A chat action with no bot is the engine's to report; the route still succeeds.
  expect_answer(post("/api/v1/automations/" + chat_auto + "/run"), 200, R"({"ok":true})");
}

TEST_F(Api, ConnectAndDisconnect) {
  expect_answer(post("/api/v1/bot/connect"), 200, R"({"ok":true})");
  // From here on each connect request gets this error as its result, and the route must pass its
  // text on unchanged with a 400.
  host.set_connect_answer(fail("Connect Twitch and set a channel first."));
  expect_answer(post("/api/v1/bot/connect"), 400, R"({"error":"Connect Twitch and set a channel first."})");
  // Both requests reached the connect function, the failed one too.
  EXPECT_EQ(host.connects.load(), 2);

  // Disconnect while no bot runs still succeeds and reports the status.
  auto [tx, rx] = core::make_chat_queue();
  *host.state().chat_tx.lock() = tx;
  // Sender and flag are set by hand to look like a live connection. Disconnect must clear both,
  // and emit one status event that already carries the new value.
  host.state().status.lock()->connected = true;
  expect_answer(post("/api/v1/bot/disconnect"), 200, R"({"ok":true})");
  EXPECT_FALSE(*host.state().chat_tx.lock());
  EXPECT_FALSE(host.state().status.lock()->connected);
  ASSERT_EQ(host.shell.payloads("status-changed").size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(host.shell.payloads("status-changed")[0])["connected"], false);
  EXPECT_TRUE(activity().empty()) << "connect and disconnect write no activity";
}

// The table's row for a path.
const RouteDef& route(std::string_view path) {
  // The search goes by path alone and returns the first match, whatever its method. An unknown
  // path throws, so a misspelt one fails the test at once and doesn't yield some other row.
  for (const RouteDef& r : route_table())
    if (r.path == path) return r;
  throw std::runtime_error("no route " + std::string(path));
}

// A route that answers without waiting, asked through the door.
ApiResponse answer_now(const ApiState& api, std::string_view path, const Headers& headers, std::string_view body = {}) {
  // Calls the router's function directly, with no server and no curl; the empty braces are the
  // path parameters. The result is a variant, and an answer of the other kind, which has to be
  // waited for, throws here.
  Answer a = answer(api, route(path), headers, {}, body);
  if (!std::holds_alternative<ApiResponse>(a)) throw std::runtime_error(std::string(path) + " waits");
  return std::get<ApiResponse>(std::move(a));
}

// Walks the route table itself and not a list of its own, so a route added later is covered
// without a change here.
TEST_F(Api, EveryRouteInTheTableChecksTheTokenAndTheSwitch) {
  const std::string wrong = R"({"error":"Invalid or missing token"})";
  const std::string off = R"({"error":"Stream Deck control API is disabled"})";
  // The chat route reads its body before the token: a well-formed one, so that the token is what is refused.
  const auto ask = [&](const RouteDef& r, std::vector<std::string> headers) {
    std::string path(r.path);
    // Replaces the four characters of "{id}": a path ending in "/{id}/run" is asked as
    // "/some-id/run". The id needn't exist, since the request must be refused before it is looked
    // up.
    if (auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, "some-id");
    std::optional<std::string> body;
    if (r.body == Body::chat) {
      headers.push_back(kJson);
      body = R"({"message":"hi"})";
    }
    return curl(host.port(), std::string(r.method), path, headers, body);
  };
  // With an empty table the loop below would check nothing and the test would pass.
  ASSERT_FALSE(route_table().empty());
  for (const RouteDef& r : route_table()) {
    SCOPED_TRACE(std::string(r.method) + " " + std::string(r.path));
    // The previous round ended with the switch off, which would turn the next 401 into a 503.
    host.hub().set_enabled(true);
    expect_answer(ask(r, {}), 401, wrong, "no token");
    expect_answer(ask(r, {"x-wavelark-token: nope"}), 401, wrong, "wrong token");
    host.hub().set_enabled(false);
    expect_answer(ask(r, {kAuth}), 503, off, "switched off");
  }
  // No refused request reached its route.
  EXPECT_TRUE(activity().empty());
  // A stop emits this event even when nothing runs, so an empty list is real proof that it was
  // refused in time.
  EXPECT_TRUE(host.shell.payloads("giveaway-updated").empty());
  EXPECT_TRUE(host.shell.payloads("status-changed").empty());
  EXPECT_EQ(host.connects.load(), 0);
  EXPECT_EQ(host.disconnects.load(), 0);
}

// Builds only the app and the hub, without the set-up that registers the state, and asks the
// routes directly. No port is opened.
TEST(ApiStart, BeforeTheStateIsRegisteredEveryAdmittedRequestIsAskedToWait) {
  test_support::RecordingShell shell;
  net::Runtime runtime{1};
  core::App app{shell, runtime};
  ApiState api{app, core::ControlHub::create(0, true, kApiToken), {}};
  const Headers auth{{"x-wavelark-token", kApiToken}};
  const Headers chat{{"x-wavelark-token", kApiToken}, {"Content-Type", "application/json"}};
  EXPECT_EQ(answer_now(api, "/api/v1/status", auth), (ApiResponse{503, R"({"error":"Wavelark is still starting"})"}));
  // The body and content type are valid, so the request gets past the reading of the body and
  // fails only on the missing state.
  EXPECT_EQ(answer_now(api, "/api/v1/chat", chat, R"({"message":"hi"})").status, 503);
  // The token is still checked first.
  EXPECT_EQ(answer_now(api, "/api/v1/status", {}).status, 401);
}

TEST(ApiStart, APortInUseIsReportedWithTheAddress) {
  ApiHost first{true, kApiToken};
  auto hub = core::ControlHub::create(first.port(), true, kApiToken);
  // The hub names the port that the first server already holds, so the bind must fail. The error
  // comes back as a value and no exception is thrown.
  auto second = bind_server(first.app, hub, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "control API bind 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");

  // Served, the control says it runs; its port taken, the Stream Deck panel says it does not, and why.
  EXPECT_TRUE(streamdeck::status(first.state()).control_running);
  // The coroutine runs on the first app's runtime, and get() blocks this thread until it has
  // finished. A plain call would only create the coroutine without running it.
  auto started =
      boost::asio::co_spawn(first.app.runtime().io(), start_server(first.app, hub, {}), boost::asio::use_future);
  ASSERT_FALSE(started.get());
  const std::string reason = "The control API is not running: another program is already using port " +
                             std::to_string(first.port()) + ". Close that program, then restart Wavelark.";
  // The start keeps a sentence meant for the user in the hub, not the technical bind error checked
  // above.
  EXPECT_EQ(hub->failure(), reason);
  // The local hub is not the one the first state holds. The panel's status is asked of that state,
  // so the reason has to be copied over.
  first.state().control->set_failure(*hub->failure());
  {
    // The setting is stored as on before the status is read, and the block ends the database lock
    // before that call.
    auto db = first.state().db.lock();
    ASSERT_TRUE(db::set_setting(*db, core::settings::control_enabled.key, "1"));
  }
  const auto shown = streamdeck::status(first.state());
  EXPECT_FALSE(shown.control_running);
  EXPECT_EQ(shown.message, reason);
}

}  // namespace
}  // namespace wavelark::control

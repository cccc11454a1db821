// Reading and saving the settings, and what a save does to the control API and the Stream Deck file.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "core/control_hub.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/stored_settings.hpp"
#include "support/core_fixture.hpp"
#include "support/temp_home.hpp"

using namespace wavelark;
using wavelark::test_support::RecordingShell;
using wavelark::test_support::TempHome;

namespace {

// Adds a ready-made AppSettings to the shared core fixture, whose app, shell, temporary home and
// raw set and get of stored texts the tests below use.
struct SettingsFixture : wavelark::test_support::CoreFixture {
  // Starts from the defaults and sets only the account mode, so a test that saves has to spell out
  // just the fields it is about.
  core::AppSettings valid() {
    core::AppSettings s;
    s.account_mode = "streamer";
    return s;
  }
};

}  // namespace

// One leading plus and leading zeros are accepted; blanks, a minus or a second sign are not. The
// limit applies to the value and not to the length of the text: the long row of zeros before 1920
// still gives 1920, while 65536 gives nothing.
TEST(ParsePort, AcceptsOnlyPlainUnsignedSixteenBitNumbers) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"1920", 1920},   {"+1920", 1920}, {"01920", 1920}, {"0", 0},
      {"65535", 65535}, {" 1920", {}},   {"1920 ", {}},   {"70000", {}},
      {"65536", {}},    {"-1", {}},      {"", {}},        {"+", {}},
      {"-", {}},        {"12a", {}},     {"+-1", {}},     {"0000000000000000000001920", 1920},
  };
  for (auto& [text, expected] : cases) EXPECT_EQ(core::parse_port(text), expected) << '"' << text << '"';
}

// Compares the whole JSON text, so the order of the keys counts too, and a new setting has to be
// added here and in the other tests that compare the full text. No check for ads tokens is set in
// this test, and the keychain reads "ready" at the first call.
TEST(GetSettings, FreshDatabaseGivesTheDefaults) {
  SettingsFixture f;
  auto s = core::get_settings(f.app);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(core::to_json(*s),
            R"({"clientId":"","channel":"","botLogin":"","accountMode":"streamer","setupComplete":false,)"
            R"("confirmGiveawayEntry":true,"timersLiveOnly":false,"theme":"dark","streamDeckControlEnabled":false,)"
            R"("streamDeckControlPort":1920,"streamDeckToken":"","streamerAdsAuthorized":false,"keychain":"ready",)"
            R"("keychainError":""})");
}

// A locked keyring's unlock prompt may stay open as long as the person likes: the settings answer at once,
// say the keychain is being checked, and "keychain-changed" tells when to ask again. A keychain that fails
// is named with its own text (never as "no tokens"), and looked at again the next time.
TEST(GetSettings, NeverWaitForTheKeychainAndSayWhereItStands) {
  SettingsFixture f;
  // Holds the keychain check open until the test sets a value, which stands in for an unlock
  // prompt nobody has answered. The future is shared so that the check can be copied and can ask
  // for the answer more than once.
  std::promise<Result<bool>> answer;
  auto answered = answer.get_future().share();
  std::atomic<int> looks = 0;
  f.app.set_ads_tokens_check([&, answered] {
    // Counted atomically because the check runs on another thread: get_settings returns while this
    // function is still blocked.
    ++looks;
    return answered.get();
  });
  auto first = core::get_settings(f.app);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->keychain, "checking");
  EXPECT_FALSE(first->streamer_ads_authorized);
  // A second read while the first look is still blocked must neither wait nor start another look;
  // the count further down confirms it.
  EXPECT_EQ(core::get_settings(f.app)->keychain, "checking");
  const std::string locked = "The keychain is locked. Unlock your login keyring, then try again.";
  answer.set_value(fail(locked));
  // The event marks the moment the answer is in. Reading before it could still give "checking".
  ASSERT_TRUE(f.shell.wait_for("keychain-changed", 1));
  auto failed = core::get_settings(f.app);
  EXPECT_EQ(failed->keychain, "failed");
  EXPECT_EQ(failed->keychain_error, locked);
  EXPECT_FALSE(failed->streamer_ads_authorized);
  EXPECT_EQ(looks, 1) << "one look at a time, and a failure stands until Retry";

  // Retry after the streamer unlocked the keyring.
  f.app.set_ads_tokens_check([] { return Result<bool>(true); });
  (void)core::get_settings(f.app);
  // The read just before this passes no recheck flag and still leads to a new look, so setting
  // another check does away with the failure kept from the old one. The number is a running total:
  // 2 means one event more than the wait above.
  ASSERT_TRUE(f.shell.wait_for("keychain-changed", 2));
  auto ready = core::get_settings(f.app);
  EXPECT_EQ(ready->keychain, "ready");
  EXPECT_TRUE(ready->streamer_ads_authorized);
}

TEST(GetSettings, RetryLooksAgainAfterAFailure) {
  SettingsFixture f;
  std::atomic<int> looks = 0;
  // Fails on the first look and then answers false. False is a good answer, "no tokens stored", so
  // it ends as "ready" without authorization, whereas a failure ends as "failed".
  f.app.set_ads_tokens_check([&]() -> Result<bool> {
    if (++looks == 1) return fail(std::string("The keychain is locked."));
    return false;
  });
  EXPECT_EQ(core::get_settings(f.app)->keychain, "checking");
  ASSERT_TRUE(f.shell.wait_for("keychain-changed", 1));
  EXPECT_EQ(core::get_settings(f.app)->keychain, "failed");
  EXPECT_EQ(looks, 1) << "a failure stands until Retry";
  // The flag is what sets a failure aside. The call does not wait for the new look either: it
  // reports "checking" and not the old failure.
  EXPECT_EQ(core::get_settings(f.app, /*recheck_keychain=*/true)->keychain, "checking");
  ASSERT_TRUE(f.shell.wait_for("keychain-changed", 2));
  auto s = core::get_settings(f.app);
  EXPECT_EQ(s->keychain, "ready");
  EXPECT_FALSE(s->streamer_ads_authorized);
}

// A sign-in for ads (or a sign-out) changes what the keychain holds: a read gives the last answer at once
// and looks again behind it, and a changed answer is announced.
TEST(GetSettings, AGoodAnswerIsLookedAtAgainBehindTheRead) {
  SettingsFixture f;
  std::atomic<bool> stored = false;
  f.app.set_ads_tokens_check([&]() -> Result<bool> { return stored.load(); });
  (void)core::get_settings(f.app);
  ASSERT_TRUE(f.shell.wait_for("keychain-changed", 1));
  // This read may start a look of its own. As long as the answer is still false nothing has
  // changed and nothing is announced, so the total stays at 1 until a look sees true.
  EXPECT_FALSE(core::get_settings(f.app)->streamer_ads_authorized);
  stored = true;
  (void)core::get_settings(f.app);
  // The read before this still hands out the earlier answer, so the new one can be relied on only
  // after the second event.
  ASSERT_TRUE(f.shell.wait_for("keychain-changed", 2));
  auto s = core::get_settings(f.app);
  EXPECT_EQ(s->keychain, "ready");
  EXPECT_TRUE(s->streamer_ads_authorized);
}

// Flags count only as exactly "1" or "0"; other texts give the default, which is why "false"
// leaves the entry confirmation on and "true" leaves the setup incomplete. A theme must match in
// case as well, while the account mode is passed through even when empty.
TEST(GetSettings, StoredTextsAreReadByTheirRules) {
  SettingsFixture f;
  struct Case {
    const char* key;
    const char* stored;
    std::string expected_json_fragment;
  };
  const Case cases[] = {
      {"confirm_giveaway_entry", "false", R"("confirmGiveawayEntry":true)"},
      {"confirm_giveaway_entry", "0", R"("confirmGiveawayEntry":false)"},
      {"setup_complete", "true", R"("setupComplete":false)"},
      {"setup_complete", "1", R"("setupComplete":true)"},
      {"timers_live_only", "1", R"("timersLiveOnly":true)"},
      {"theme", "Light", R"("theme":"dark")"},
      {"theme", "light", R"("theme":"light")"},
      {"stream_deck_control_enabled", "01", R"("streamDeckControlEnabled":false)"},
      {"stream_deck_control_port", "+1921", R"("streamDeckControlPort":1921)"},
      {"stream_deck_control_port", "01922", R"("streamDeckControlPort":1922)"},
      {"stream_deck_control_port", " 1923", R"("streamDeckControlPort":1920)"},
      {"stream_deck_control_port", "70000", R"("streamDeckControlPort":1920)"},
      {"stream_deck_control_port", "-1", R"("streamDeckControlPort":1920)"},
      {"stream_deck_control_port", "0", R"("streamDeckControlPort":0)"},
      {"account_mode", "bot", R"("accountMode":"bot")"},
      {"account_mode", "", R"("accountMode":"")"},
  };
  for (const auto& c : cases) {
    // The rows build up in one database, so each looks only for its own fragment. The order also
    // proves something: " 1923" follows a good "01922" and must give 1920, the default, and not
    // the last port that parsed.
    f.set(c.key, c.stored);
    auto s = core::get_settings(f.app);
    ASSERT_TRUE(s) << s.error();
    EXPECT_NE(core::to_json(*s).find(c.expected_json_fragment), std::string::npos)
        << c.key << "=" << c.stored << " gives " << core::to_json(*s);
  }
}

// The channel and the bot login are put in lower case, letters beyond ASCII included, but blanks
// stay. The client id and the account mode are stored as given, an unknown theme becomes "dark",
// and port 0 becomes 1920.
TEST(SaveSettings, StoresTheNormalisedFormsAndKeepsAnEarlierToken) {
  SettingsFixture f;
  auto s = f.valid();
  s.client_id = " Client ";
  s.channel = "MyChannel ";
  s.bot_login = "ÄBot";
  s.account_mode = "Bot";
  s.setup_complete = true;
  s.confirm_giveaway_entry = false;
  s.theme = "Light";
  s.stream_deck_control_port = 0;
  s.stream_deck_token = "first-token";
  ASSERT_TRUE(core::save_settings(f.app, s));
  EXPECT_EQ(f.get("client_id"), " Client ");
  EXPECT_EQ(f.get("channel"), "mychannel ");
  EXPECT_EQ(f.get("bot_login"), "äbot");
  EXPECT_EQ(f.get("account_mode"), "Bot");
  EXPECT_EQ(f.get("setup_complete"), "1");
  EXPECT_EQ(f.get("confirm_giveaway_entry"), "0");
  EXPECT_EQ(f.get("timers_live_only"), "0");
  EXPECT_EQ(f.get("theme"), "dark");
  EXPECT_EQ(f.get("stream_deck_control_enabled"), "0");
  // Only saving replaces 0. A "0" that is already stored is read back as port 0.
  EXPECT_EQ(f.get("stream_deck_control_port"), "1920");
  EXPECT_EQ(f.get("stream_deck_token"), "first-token");
  // The control hub must hold the new token as soon as the save returns, without a restart.
  EXPECT_EQ(f.app.state()->control->token_snapshot(), "first-token");

  // An empty token means "keep the one there is", both in the database and in the control hub;
  // saving it does not clear the token.
  s.stream_deck_token = "";
  s.theme = "light";
  s.stream_deck_control_enabled = true;
  s.stream_deck_control_port = 4455;
  ASSERT_TRUE(core::save_settings(f.app, s));
  EXPECT_EQ(f.get("stream_deck_token"), "first-token");
  EXPECT_EQ(f.app.state()->control->token_snapshot(), "first-token");
  EXPECT_TRUE(f.app.state()->control->enabled());
  EXPECT_EQ(f.get("theme"), "light");
  EXPECT_EQ(f.get("stream_deck_control_port"), "4455");
  // Whether ads are authorized follows from the keychain, so a save writes no row for it.
  EXPECT_FALSE(f.get("streamer_ads_authorized"));

  auto back = core::get_settings(f.app);
  ASSERT_TRUE(back);
  EXPECT_EQ(core::to_json(*back),
            R"({"clientId":" Client ","channel":"mychannel ","botLogin":"äbot","accountMode":"Bot",)"
            R"("setupComplete":true,"confirmGiveawayEntry":false,"timersLiveOnly":false,"theme":"light",)"
            R"("streamDeckControlEnabled":true,"streamDeckControlPort":4455,"streamDeckToken":"first-token",)"
            R"("streamerAdsAuthorized":false,"keychain":"ready","keychainError":""})");
}

// The trigger makes the write of the theme fail, and the save must then leave no other setting
// behind: the client id keeps its old value and the channel gets no row.
TEST(SaveSettings, AFailedWriteChangesNothing) {
  SettingsFixture f;
  f.set("client_id", "old");
  {
    // The lock lives only in this block, so the database is free again when save_settings needs
    // it.
    auto db = f.app.state()->db.lock();
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER refuse_theme BEFORE INSERT ON settings WHEN NEW.key = 'theme' "
                 "BEGIN SELECT RAISE(ABORT, 'theme refused'); END"));
  }
  auto s = f.valid();
  s.client_id = "new";
  auto saved = core::save_settings(f.app, s);
  ASSERT_FALSE(saved);
  // The trigger's own message reaches the caller without any added wording.
  EXPECT_EQ(saved.error(), "theme refused");
  EXPECT_EQ(f.get("client_id"), "old");
  EXPECT_FALSE(f.get("channel"));
}

// A save inside a transaction someone else opened (a restore, an import) joins it as one step: it neither
// fails on the open transaction nor commits it, and a failed save undoes only itself.
TEST(SaveSettings, NestsInsideAnOpenTransaction) {
  SettingsFixture f;
  f.set("client_id", "old");
  // Locks the database for one statement at a time. A transaction begun here stays open on the
  // connection after the lock is released, which lets save_settings run inside it. A failed ASSERT
  // in this lambda leaves only the lambda, not the test.
  auto exec = [&](const char* sql) {
    auto db = f.app.state()->db.lock();
    ASSERT_TRUE(db->exec(sql));
  };
  auto s = f.valid();
  s.client_id = "new";

  exec("BEGIN");
  exec("INSERT INTO settings (key, value) VALUES ('outer', '1')");
  ASSERT_TRUE(core::save_settings(f.app, s));
  EXPECT_EQ(f.get("client_id"), "new");
  // Had the save committed, this rollback would come too late and "new" would remain.
  exec("ROLLBACK");
  EXPECT_EQ(f.get("client_id"), "old");

  exec(
      "CREATE TRIGGER refuse_theme BEFORE INSERT ON settings WHEN NEW.key = 'theme' "
      "BEGIN SELECT RAISE(ABORT, 'theme refused'); END");
  exec("BEGIN");
  exec("INSERT INTO settings (key, value) VALUES ('outer', '1')");
  // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open, so the
  // save has to take back its own earlier writes.
  EXPECT_FALSE(core::save_settings(f.app, s));
  // SQLite refuses a COMMIT when no transaction is open, so its success shows that the failed save
  // did not end the outer one. The outer row is kept, and the half-written client id must not slip
  // in with it.
  exec("COMMIT");
  EXPECT_EQ(f.get("outer"), "1");
  EXPECT_EQ(f.get("client_id"), "old");
}

TEST(SaveSettings, RewritesTheConnectionFileOnlyWhenEnabledAndInstalled) {
  SettingsFixture f;
  const auto plugin = f.home.root() / "config/opendeck/plugins" / "com.wavelark.streamdeck.sdPlugin";
  auto s = f.valid();
  s.stream_deck_control_enabled = true;
  s.stream_deck_token = "abc123";
  ASSERT_TRUE(core::save_settings(f.app, s));  // not installed: nothing written, still a success
  EXPECT_FALSE(std::filesystem::exists(plugin));

  // From here on the plugin counts as installed: its folder exists and, after the next line, holds
  // a manifest.
  std::filesystem::create_directories(plugin);
  std::ofstream(plugin / "manifest.json") << "{}";
  // An earlier file readable by others is replaced by one that only the user can read.
  std::ofstream(plugin / "wavelark-connection.json") << "old";
  std::filesystem::permissions(plugin / "wavelark-connection.json", std::filesystem::perms(0644));
  // The form sends no token this time, yet the file must carry "abc123": it is written from the
  // token in force after the save, not from the field as it was passed in.
  s.stream_deck_token = "";
  ASSERT_TRUE(core::save_settings(f.app, s));
  EXPECT_EQ(TempHome::read_file(plugin / "wavelark-connection.json"),
            "{\n  \"baseUrl\": \"http://127.0.0.1:1920\",\n  \"token\": \"abc123\",\n  \"port\": 1920\n}");
  // The mask keeps only the read, write and execute bits, which must be exactly 0600. Writing into
  // the existing file would have kept its 0644.
  EXPECT_EQ(std::filesystem::status(plugin / "wavelark-connection.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The base holds just the seven required keys and one unknown key, which is ignored. Everything
// else must come out with its default.
TEST(AppSettingsJson, ReadsSevenRequiredKeysAndDefaultsTheRest) {
  const auto base = nlohmann::json::parse(
      R"({"clientId":"c","channel":"ch","botLogin":"b","accountMode":"streamer","setupComplete":true,)"
      R"("confirmGiveawayEntry":false,"timersLiveOnly":true,"unknown":[1,2]})");
  auto s = core::app_settings_from_json(base);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(core::to_json(*s),
            R"({"clientId":"c","channel":"ch","botLogin":"b","accountMode":"streamer","setupComplete":true,)"
            R"("confirmGiveawayEntry":false,"timersLiveOnly":true,"theme":"dark","streamDeckControlEnabled":false,)"
            R"("streamDeckControlPort":1920,"streamDeckToken":"","streamerAdsAuthorized":false,"keychain":"ready",)"
            R"("keychainError":""})");

  // A key that may be missing may still not be null, as the theme row shows. Ports are stricter
  // here than in stored text: 70000 is refused with an error, whereas a stored "70000" quietly
  // reads as 1920.
  const std::pair<std::function<void(nlohmann::json&)>, std::string> refusals[] = {
      {[](auto& j) { j.erase("timersLiveOnly"); }, "missing field `timersLiveOnly`"},
      {[](auto& j) { j["streamDeckControlPort"] = 70000; }, "invalid value: integer `70000`, expected u16"},
      {[](auto& j) { j["streamDeckControlPort"] = -1; }, "invalid value: integer `-1`, expected u16"},
      {[](auto& j) { j["setupComplete"] = nullptr; }, "invalid type: null, expected a boolean"},
      {[](auto& j) { j["theme"] = nullptr; }, "invalid type: null, expected a string"},
      {[](auto& j) { j = nullptr; }, "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& [change, message] : refusals) {
    // A fresh copy for each row, so that one change does not carry over into the next.
    auto j = base;
    change(j);
    auto r = core::app_settings_from_json(j);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error(), message);
  }
}

// Each stored setting reads by its type: flags only from "1" and "0", ports by the port rule, and anything
// else (or no row at all) as the setting's value when missing.
TEST(StoredSettings, ReadByTypeWithTheMissingValueForWhatDoesNotParse) {
  SettingsFixture f;
  // Locks anew for each use, and the lock ends with the statement it stands in. That leaves the
  // database free for f.set in the loop below.
  auto db = [&]() { return f.state().db.lock(); };
  // No row exists yet, so these three reads give the values for a missing setting. The overlay has
  // its own port, 1919, next to the control API's 1920.
  EXPECT_EQ(core::read_or_missing(*db(), core::settings::account_mode), "streamer");
  EXPECT_TRUE(core::read_or_missing(*db(), core::settings::confirm_giveaway_entry));
  EXPECT_EQ(core::read_or_missing(*db(), core::settings::overlay_port), 1919);
  // One text is stored under all three keys and read by each key's type. "0" turns both flags off
  // and is a valid port 0; "+2001" is no flag, so both flags take their missing values, but it is
  // port 2001.
  const struct {
    std::string stored;
    bool confirm;        // missing: on
    bool live_only;      // missing: off
    std::uint16_t port;  // missing: 1920
  } cases[] = {
      {"1", true, true, 1},    {"0", false, false, 0},       {"true", true, false, 1920},
      {"", true, false, 1920}, {"+2001", true, false, 2001}, {"65536", true, false, 1920},
  };
  for (const auto& c : cases) {
    for (auto key : {"confirm_giveaway_entry", "timers_live_only", "stream_deck_control_port"}) f.set(key, c.stored);
    EXPECT_EQ(core::read_or_missing(*db(), core::settings::confirm_giveaway_entry), c.confirm) << c.stored;
    EXPECT_EQ(core::read_or_missing(*db(), core::settings::timers_live_only), c.live_only) << c.stored;
    EXPECT_EQ(core::read_or_missing(*db(), core::settings::control_port), c.port) << c.stored;
  }
  // The typed write stores plain decimal text, the same form the port rule reads.
  ASSERT_TRUE(core::write(*db(), core::settings::control_port, 4242));
  EXPECT_EQ(f.get("stream_deck_control_port"), "4242");
}

// Installing the plugin into a temporary home, the token, the control switch and the status.
#include "streamdeck/streamdeck.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "core/control_hub.hpp"
#include "support/core_fixture.hpp"

namespace wavelark::streamdeck {
using namespace platform::streamdeck;
namespace {
namespace fs = std::filesystem;
using test_support::TempHome;

// Maps each path below the root to its content, so two folders can be compared with one EXPECT_EQ
// whatever order the file system lists them in. Folders get the marker "<dir>", which makes an
// empty or missing folder show up too.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? TempHome::read_file(e.path()) : "<dir>";
  return out;
}

// Makes the parent folders first, since opening a stream does not create them. An existing file is
// overwritten.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& p) {
  // Zeroed, so a failed stat gives mode 0, which cannot pass for 0600.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky.
  return st.st_mode & 07777;
}

// A bundled plugin of three files, an empty host folder and a working directory with nothing in
// it. The paths are built from core.home, so core has to stay the first member.
struct StreamDeck : ::testing::Test {
  test_support::CoreFixture core;
  fs::path resources = core.home.root() / "resources";
  fs::path bundled = resources / "streamdeck" / kPluginFolderName;
  // OpenDeck's folder, as its first start leaves it.
  fs::path plugins = core.home.root() / "config" / "opendeck" / "plugins";
  fs::path installed = plugins / kPluginFolderName;
  fs::path connection = installed / "wavelark-connection.json";
  // Initialised before the constructor body runs, so it holds the directory from before the change
  // below.
  fs::path old_cwd = fs::current_path();

  StreamDeck() {
    write(bundled / "manifest.json", R"({"Name":"Wavelark"})");
    write(bundled / "bin/plugin.js", "console.log(1)\n");
    write(bundled / "imgs/actions/run/icon.svg", "<svg/>");
    core.shell.resources = resources;
    fs::create_directories(plugins);
    // Development fallbacks look relative to the working directory: start from an empty one.
    fs::create_directories(core.home.root() / "cwd");
    fs::current_path(core.home.root() / "cwd");
  }
  // The body runs before the members are destroyed, so the process has left the temporary folder
  // by the time core.home removes it.
  ~StreamDeck() override { fs::current_path(old_cwd); }

  core::AppState& state() { return core.state(); }
  core::ControlHub& hub() { return *state().control; }
  // The exact text of the connection file: two-space indent, no newline at the end, and the port
  // both inside the URL and as a bare number.
  std::string expected_file(const std::string& token, int port = 1920) {
    return "{\n  \"baseUrl\": \"http://127.0.0.1:" + std::to_string(port) + "\",\n  \"token\": \"" + token +
           "\",\n  \"port\": " + std::to_string(port) + "\n}";
  }
};

TEST_F(StreamDeck, NewTokensAre32LowerHexFromTheRandomSource) {
  const std::regex hex32("[0-9a-f]{32}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto t = new_token();
    EXPECT_TRUE(std::regex_match(t, hex32)) << t;
    seen.insert(t);
  }
  // A set keeps one copy of equal tokens, so 50 entries mean no token came twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(StreamDeck, InstallCopiesThePluginMakesTheTokenSwitchesOnAndWritesTheFile) {
  auto s = install_plugin(core.app, state());
  ASSERT_TRUE(s) << s.error();

  auto copied = tree(installed);
  // If the file were missing, operator[] would yield an empty text and the comparison with
  // expected_file below would fail. The entry is then erased because the bundle has no such file,
  // and the rest must equal the bundle exactly.
  const auto file_text = copied["wavelark-connection.json"];
  copied.erase("wavelark-connection.json");
  EXPECT_EQ(copied, tree(bundled));

  const auto token = core.get("stream_deck_token").value_or("");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  EXPECT_EQ(core.get("stream_deck_control_enabled"), "1");
  EXPECT_TRUE(hub().enabled());
  // The token has to reach the running hub as well as the settings table; otherwise the hub and
  // the file would disagree until the settings were read again.
  EXPECT_EQ(hub().token_snapshot(), token);
  EXPECT_EQ(file_text, expected_file(token));
  // Only the owner may read or write the file, because it holds the token.
  EXPECT_EQ(mode_of(connection), 0600u);

  // Compared as text, so the key names and their order are fixed along with the values.
  EXPECT_EQ(models::to_json(*s),
            R"({"installed":true,"installPath":")" + installed.string() +
                R"(","controlEnabled":true,"controlPort":1920,"controlRunning":true,"hasToken":true,)"
                R"("supported":true,"message":"Installed. Restart Stream Deck if actions don’t appear, then find )"
                R"(Wavelark in the action list."})");
}

TEST_F(StreamDeck, ReinstallReplacesTheFolderAndReusesAnyStoredToken) {
  core.set("stream_deck_token", "abc");  // typed by hand: reused as it is, no format check
  // A leading plus is accepted: "+2001" ends up in the file as 2001.
  core.set("stream_deck_control_port", "+2001");
  write(installed / "stale.txt", "left from before");
  ASSERT_TRUE(install_plugin(core.app, state()));
  // The old folder is removed as a whole and not merged with the new copy, so files of an earlier
  // install do not linger.
  EXPECT_FALSE(fs::exists(installed / "stale.txt"));
  EXPECT_EQ(TempHome::read_file(connection), expected_file("abc", 2001));
  EXPECT_EQ(hub().token_snapshot(), "abc");

  // A folder without a manifest does not count as installed; install replaces it.
  fs::remove_all(installed);
  write(installed / "junk", "x");
  EXPECT_FALSE(status(state()).installed);
  ASSERT_TRUE(install_plugin(core.app, state()));
  EXPECT_FALSE(fs::exists(installed / "junk"));
  EXPECT_EQ(core.get("stream_deck_token"), "abc");
}

// With no plugin under the resource folder, the search goes on to resources/streamdeck below the
// working directory. The manifest's own text shows which copy was installed.
TEST_F(StreamDeck, InstallFindsThePluginInTheWorkingDirectoryOfACheckout) {
  core.shell.resources = core.home.root() / "nowhere";
  const auto checkout = fs::current_path() / "resources/streamdeck" / kPluginFolderName;
  write(checkout / "manifest.json", "{\"from\":\"checkout\"}");
  ASSERT_TRUE(install_plugin(core.app, state()));
  EXPECT_EQ(TempHome::read_file(installed / "manifest.json"), "{\"from\":\"checkout\"}");
}

// Each case breaks one step of the install and is undone before the next, so the cases depend on
// their order. Together they show the sequence: find the bundle, copy it, make the token and
// switch on, write the connection file.
TEST_F(StreamDeck, InstallErrors) {
  // No plugin anywhere.
  core.shell.resources = core.home.root() / "nowhere";
  auto r = install_plugin(core.app, state());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Bundled Stream Deck plugin not found. Rebuild the app after building the streamdeck package.");
  core.shell.resources = resources;

  // A copy that fails names the file.
  fs::create_symlink(bundled / "missing.png", bundled / "broken.png");
  // The link just made points to a file that does not exist, so copying it fails, and the message
  // carries the path of the link inside the bundle.
  r = install_plugin(core.app, state());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "copy \"" + (bundled / "broken.png").string() + "\": No such file or directory");
  EXPECT_FALSE(core.get("stream_deck_token")) << "a failed copy stops before the token";
  fs::remove(bundled / "broken.png");

  // A connection file that cannot be written fails the install; the plugin and the switch stay.
  fs::create_directories(bundled / "wavelark-connection.json");
  // The folder made in the bundle is copied along and then sits where the connection file belongs,
  // so the copy succeeds and only the write fails.
  r = install_plugin(core.app, state());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_TRUE(is_installed());
  // The switch is already on at this point, which shows that it is set before the file is written.
  EXPECT_TRUE(hub().enabled());
  fs::remove_all(bundled / "wavelark-connection.json");

  // A plugins folder that is a file is no folder of the host's.
  fs::remove_all(plugins);
  write(plugins, "a file where a folder belongs");
  r = install_plugin(core.app, state());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kUnavailable.install);
}

TEST_F(StreamDeck, OnLinuxOnlyAnExistingOpenDeckFolderIsSupported) {
  const fs::path flatpak = core.home.home() / ".var/app/me.amankhanna.opendeck/config/opendeck/plugins";
  // Asks status, install and the file writer in turn; each has its own wording for the same
  // condition. A failed ASSERT in here leaves only the lambda, so the test goes on after the call.
  auto unavailable = [&] {
    auto s = status(state());
    EXPECT_FALSE(s.supported);
    EXPECT_FALSE(s.installed);
    EXPECT_FALSE(s.install_path);
    EXPECT_EQ(s.message, kUnavailable.status);
    EXPECT_NE(s.message.find("not available on this system"), std::string::npos);
    auto r = install_plugin(core.app, state());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kUnavailable.install);
    auto w = write_connection_file(1920, "t");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), kUnavailable.connection_file);
  };
  fs::remove_all(plugins);
  unavailable();
  EXPECT_FALSE(fs::exists(plugins)) << "nothing is made up for a host that is not there";

  // The Flatpak's folder serves when the native one is missing.
  fs::create_directories(flatpak);
  ASSERT_EQ(plugins_dir(), flatpak);
  ASSERT_TRUE(install_plugin(core.app, state()));
  EXPECT_TRUE(fs::is_regular_file(flatpak / kPluginFolderName / "manifest.json"));
  // The reported path follows whichever host folder was chosen, here the Flatpak's.
  EXPECT_EQ(status(state()).install_path, (flatpak / kPluginFolderName).string());

  // The native folder wins where both exist; XDG_CONFIG_HOME moves it, and without it ~/.config is used.
  fs::create_directories(plugins);
  EXPECT_EQ(plugins_dir(), plugins);
  ::unsetenv("XDG_CONFIG_HOME");  // restored by the fixture's TempHome
  // Without the variable the search looks in ~/.config, which has no OpenDeck folder yet, so the
  // Flatpak's is found again even though the one under the old config path still exists.
  EXPECT_EQ(plugins_dir(), flatpak);
  fs::create_directories(core.home.home() / ".config/opendeck/plugins");
  EXPECT_EQ(plugins_dir(), core.home.home() / ".config/opendeck/plugins");

  ::unsetenv("HOME");
  // With HOME gone as well, no candidate path can be built. The folders are still on disk, yet the
  // host counts as unavailable.
  unavailable();
}

TEST_F(StreamDeck, ConnectionFileNeedsThePluginFolder) {
  auto w = write_connection_file(1920, "t");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Plugin is not installed yet.");
  fs::create_directories(installed);  // the folder is enough here, no manifest needed
  // A link planted at the file's name is replaced, not followed.
  write(core.home.root() / "elsewhere", "keep");
  fs::create_symlink(core.home.root() / "elsewhere", connection);
  // 65535 is the highest port a 16-bit number can hold; it must come through unchanged.
  w = write_connection_file(65535, "t");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(*w, connection);
  EXPECT_EQ(TempHome::read_file(connection), expected_file("t", 65535));
  EXPECT_EQ(TempHome::read_file(core.home.root() / "elsewhere"), "keep");
  EXPECT_FALSE(fs::is_symlink(connection));
  // Exactly one entry, the connection file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(StreamDeck, SwitchOnMakesATokenOnceAndRefreshesTheFileOfAnInstalledPlugin) {
  core.set("stream_deck_control_port", "");  // an empty port is filled in when the token is made
  auto s = set_control_enabled(state(), true);
  ASSERT_TRUE(s) << s.error();
  const auto token = core.get("stream_deck_token").value_or("");
  EXPECT_EQ(token.size(), 32u);
  // The empty value is replaced by the default port. A setting that does not exist at all is
  // treated differently, see MissingPortSettingStaysMissingWhenTheTokenIsMade.
  EXPECT_EQ(core.get("stream_deck_control_port"), "1920");
  EXPECT_TRUE(hub().enabled());
  EXPECT_FALSE(s->installed);
  EXPECT_TRUE(s->control_enabled && s->control_running && s->has_token);
  EXPECT_EQ(s->message, "Plugin not installed. Click Install to add Wavelark actions to Stream Deck.");
  EXPECT_FALSE(fs::exists(installed)) << "no file without the plugin";

  // Off: setting and flag go, the token and the file stay.
  ASSERT_TRUE(install_plugin(core.app, state()));
  // Kept to show that switching off leaves the file alone, byte for byte.
  const auto file_before = TempHome::read_file(connection);
  s = set_control_enabled(state(), false);
  ASSERT_TRUE(s);
  EXPECT_EQ(core.get("stream_deck_control_enabled"), "0");
  EXPECT_FALSE(hub().enabled());
  EXPECT_EQ(core.get("stream_deck_token"), token);
  EXPECT_EQ(TempHome::read_file(connection), file_before);
  EXPECT_EQ(s->message, "Plugin installed. Enable the control API so Stream Deck can reach Wavelark.");

  // On again: the same token, the file rewritten with the stored port.
  core.set("stream_deck_control_port", "01921");
  // The stored text "01921" is read as a number, so the file gets 1921 without the zero.
  ASSERT_TRUE(set_control_enabled(state(), true));
  EXPECT_EQ(core.get("stream_deck_token"), token);
  EXPECT_EQ(TempHome::read_file(connection), expected_file(token, 1921));

  // A file that cannot be written does not fail the switch.
  fs::remove(connection);
  fs::create_directories(connection);
  // Here the switch matters more than the file, unlike install_plugin, which returns the write
  // error.
  EXPECT_TRUE(set_control_enabled(state(), true));
}

// Making the token fills in a port that is stored but empty and adds no row where there is none. A
// missing port is still reported as 1920.
TEST_F(StreamDeck, MissingPortSettingStaysMissingWhenTheTokenIsMade) {
  ASSERT_TRUE(ensure_token(state()));
  EXPECT_FALSE(core.get("stream_deck_control_port"));
}

TEST_F(StreamDeck, StorageFailuresAreReturnedAndStatusStillAnswers) {
  { ASSERT_TRUE(state().db.lock()->exec("DROP TABLE settings")); }
  auto on = set_control_enabled(state(), true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "no such table: settings");
  // The hub flag must not run ahead of the settings: when storing fails, the hub stays off.
  EXPECT_FALSE(hub().enabled());
  auto off = set_control_enabled(state(), false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "no such table: settings");
  auto installed_now = install_plugin(core.app, state());
  ASSERT_FALSE(installed_now);
  EXPECT_EQ(installed_now.error(), "no such table: settings");
  EXPECT_TRUE(is_installed()) << "the copy made before the failure stays";

  // status has no error to return, so unreadable settings count as off, the default port and no
  // token. Whether the plugin is installed comes from the disk and is still right.
  auto s = status(state());
  EXPECT_FALSE(s.control_enabled);
  EXPECT_EQ(s.control_port, 1920);
  EXPECT_FALSE(s.has_token);
  EXPECT_EQ(s.message, "Plugin installed. Enable the control API so Stream Deck can reach Wavelark.");
}

// Two sources are kept apart: control_enabled comes from the stored setting, control_running from
// the hub. The row with "0" and the hub on must give false for one and true for the other.
TEST_F(StreamDeck, StatusReadsTheStoredSettingsAndTheHubFlag) {
  struct Case {
    std::optional<std::string> enabled, port, token;
    bool hub_on;
    bool control_enabled;
    std::uint16_t control_port;
    bool has_token;
  };
  // Only "1" means on, so "true" is off. An empty token counts as none. A port that does not fit
  // falls back to 1920, as 70000 and -1 do, while 2000 is taken as stored.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, false, 1920, false},
      {"1", "+1920", "x", true, true, 1920, true},
      {"true", " 1920", "", false, false, 1920, false},
      {"0", "70000", std::nullopt, true, false, 1920, false},
      {"1", "-1", "t", false, true, 1920, true},
      {"1", "01920", "t", false, true, 1920, true},
      {"1", "2000", "t", false, true, 2000, true},
  };
  for (const auto& c : cases) {
    {
      // The lock ends with the inner block, before status reads the same settings.
      auto db = state().db.lock();
      for (auto [key, value] :
           {std::pair{"stream_deck_control_enabled", c.enabled}, std::pair{"stream_deck_control_port", c.port},
            std::pair{"stream_deck_token", c.token}}) {
        // An unset value deletes the row, so nothing stays behind from the case before.
        if (value)
          ASSERT_TRUE(db::set_setting(*db, key, *value));
        else
          ASSERT_TRUE(db->exec(std::string("DELETE FROM settings WHERE key = '") + key + "'"));
      }
    }
    hub().set_enabled(c.hub_on);
    auto s = status(state());
    EXPECT_EQ(s.control_enabled, c.control_enabled);
    EXPECT_EQ(s.control_port, c.control_port);
    EXPECT_EQ(s.has_token, c.has_token);
    EXPECT_EQ(s.control_running, c.hub_on);
    EXPECT_TRUE(s.supported);
    // The path is given although nothing is installed: it is where an install would go.
    EXPECT_EQ(s.install_path, installed.string());
  }
}

}  // namespace
}  // namespace wavelark::streamdeck

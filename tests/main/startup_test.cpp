// Start-up against a real data folder and database, with a recording stand-in for the window.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>
#include <tuple>

#include "core/control_hub.hpp"
#include "core/data_dir.hpp"
#include "core/status.hpp"
#include "main/startup.hpp"
#include "overlay/overlay_hub.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"

using namespace wavelark;
using wavelark::test_support::RecordingShell;
using wavelark::test_support::TempHome;

namespace {

std::vector<std::string> log_lines(const TempHome& home) {
  std::vector<std::string> lines;
  std::istringstream in(TempHome::read_file(home.data_dir() / "startup.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The messages of the log, without their time stamps (which are checked once, separately).
std::vector<std::string> log_messages(const TempHome& home) {
  std::vector<std::string> out;
  for (auto& line : log_lines(home)) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// Everything that defines the schema, plus the rows, as one comparable text.
std::string dump_database(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string out;
  auto collect = [](void* acc, int n, char** values, char**) {
    auto* s = static_cast<std::string*>(acc);
    for (int i = 0; i < n; ++i) *s += (values[i] ? values[i] : "NULL") + std::string("|");
    *s += "\n";
    return 0;
  };
  sqlite3_exec(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name", collect, &out, nullptr);
  sqlite3_exec(db, "SELECT * FROM settings ORDER BY key", collect, &out, nullptr);
  sqlite3_close(db);
  return out;
}

struct Started {
  std::shared_ptr<overlay::OverlayHub> overlay;
  std::shared_ptr<core::ControlHub> control;
  int scheduler_starts = 0;
  std::promise<void> bot_start_called;
};

// Services that record what set-up started; the bot start fails like a machine without a signed-in account.
main::StartupServices recording_services(Started& started) {
  main::StartupServices s;
  s.start_overlay_server = [&](core::App&, std::shared_ptr<overlay::OverlayHub> hub) { started.overlay = hub; };
  s.start_control_server = [&](core::App&, std::shared_ptr<core::ControlHub> hub) { started.control = hub; };
  s.start_scheduler = [&](core::App&) { ++started.scheduler_starts; };
  s.start_bot_connection = [&](core::App&) -> boost::asio::awaitable<Status> {
    started.bot_start_called.set_value();
    co_return fail("Not logged in. Connect your Twitch account first.");
  };
  s.auto_connect_delay = std::chrono::milliseconds(1);
  return s;
}

void seed_settings(const TempHome& home, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::filesystem::create_directories(home.data_dir());
  auto db = db::Connection::open(home.data_dir() / "wavelark.db");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  for (auto& [k, v] : rows) ASSERT_TRUE(db::set_setting(*db, k, v));
}

}  // namespace

TEST(Startup, FirstStartCreatesFolderLogAndDatabaseAndSecondStartChangesNothing) {
  TempHome home;
  ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
  {
    RecordingShell shell;
    net::Runtime runtime(1);
    core::App app(shell, runtime);
    Started started;
    ASSERT_TRUE(main::setup(app, recording_services(started)));
    EXPECT_EQ(started.scheduler_starts, 1);
    EXPECT_EQ(started.overlay->port(), 1919);
    EXPECT_EQ(started.overlay->media_dir(), home.data_dir() / "media");
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "media"));
    EXPECT_EQ(started.control->port(), 1920);
    EXPECT_FALSE(started.control->enabled());
    ASSERT_NE(app.state(), nullptr);
    EXPECT_EQ(app.state()->overlay, started.overlay);
  }
  EXPECT_EQ(log_messages(home), (std::vector<std::string>{"setup begin", "window hooks ok", "setup complete"}));
  EXPECT_EQ(std::filesystem::status(home.data_dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(home.data_dir() / "wavelark.db").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Local time, the local offset written +HH:MM, a fraction only when it is not zero.
  const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d setup begin$)");
  EXPECT_TRUE(std::regex_match(log_lines(home).front(), stamp)) << log_lines(home).front();

  const auto first = dump_database(home.data_dir() / "wavelark.db");
  for (const char* table : {"settings", "commands", "timers", "giveaways", "giveaway_runs", "giveaway_entries",
                            "automations", "timer_state", "variables", "media_clips"})
    EXPECT_NE(first.find(std::string("table|") + table + "|"), std::string::npos) << table;
  {
    RecordingShell shell;
    net::Runtime runtime(1);
    core::App app(shell, runtime);
    Started started;
    ASSERT_TRUE(main::setup(app, recording_services(started)));
  }
  EXPECT_EQ(dump_database(home.data_dir() / "wavelark.db"), first);
  EXPECT_EQ(log_messages(home).size(), 6u);
}

TEST(Startup, TrayFailureAndMissingWindowAreLoggedAndStartUpGoesOn) {
  TempHome home;
  RecordingShell shell;
  shell.tray_result = fail("no status area");
  shell.has_main_window = false;
  net::Runtime runtime(1);
  core::App app(shell, runtime);
  Started started;
  ASSERT_TRUE(main::setup(app, recording_services(started)));
  EXPECT_EQ(log_messages(home),
            (std::vector<std::string>{"setup begin", "tray setup failed (continuing): no status area",
                                      "main window missing", "setup complete"}));
}

TEST(Startup, PortAndSwitchSettingsFollowTheStrictReadRules) {
  struct Case {
    std::string overlay_port;
    std::uint16_t overlay_expected;
    std::string control_enabled;
    bool control_expected;
  };
  const Case cases[] = {
      {"2000", 2000, "1", true},   {"abc", 1919, "true", false},  {"", 1919, "01", false},
      {" 2000", 1919, "0", false}, {"70000", 1919, "", false},    {"0", 0, "1 ", false},
      {"+2001", 2001, "1", true},  {"02001", 2001, "yes", false},
  };
  for (const auto& c : cases) {
    TempHome home;
    seed_settings(home, {{"overlay_port", c.overlay_port},
                         {"stream_deck_control_enabled", c.control_enabled},
                         {"stream_deck_control_port", "4455"},
                         {"stream_deck_token", "tok"}});
    RecordingShell shell;
    net::Runtime runtime(1);
    core::App app(shell, runtime);
    Started started;
    ASSERT_TRUE(main::setup(app, recording_services(started)));
    EXPECT_EQ(started.overlay->port(), c.overlay_expected) << "overlay_port=" << c.overlay_port;
    EXPECT_EQ(started.control->enabled(), c.control_expected) << "enabled=" << c.control_enabled;
    EXPECT_EQ(started.control->port(), 4455);
    EXPECT_EQ(started.control->token_snapshot(), "tok");
  }
}

TEST(Startup, AutoConnectStartsTheBotOnlyWhenSetUpAndLogsItsError) {
  struct Case {
    const char* channel;
    bool starts;
    const char* last_line;
    bool throws = false;  // the bot start fails by throwing rather than with an error text
  };
  const Case cases[] = {
      {"somechannel", true, "auto-connect skipped: Not logged in. Connect your Twitch account first."},
      {"somechannel", true, "auto-connect skipped: keychain went away", true},
      // Setup complete but no channel: no start and no line.
      {"", false, nullptr},
  };
  // The attempt runs on the runtime after a short delay: its line may come before or after "setup
  // complete", so the lines are compared as a set.
  auto auto_connect_lines = [](const TempHome& home) {
    std::vector<std::string> out;
    for (auto& line : log_messages(home))
      if (line.starts_with("auto-connect")) out.push_back(line);
    return out;
  };
  for (const auto& c : cases) {
    TempHome home;
    seed_settings(home, {{"setup_complete", "1"}, {"client_id", "abc"}, {"channel", c.channel}});
    RecordingShell shell;
    net::Runtime runtime(1);
    core::App app(shell, runtime);
    Started started;
    auto called = started.bot_start_called.get_future();
    auto services = recording_services(started);
    if (c.throws) {
      services.start_bot_connection = [&](core::App&) -> boost::asio::awaitable<Status> {
        started.bot_start_called.set_value();
        throw std::runtime_error("keychain went away");
        co_return Status{};
      };
    }
    ASSERT_TRUE(main::setup(app, services));
    if (c.starts) {
      ASSERT_EQ(called.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      // The attempt's own line follows the start's answer: wait for it, however loaded the machine is.
      for (int i = 0; i < 3000 && auto_connect_lines(home).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(auto_connect_lines(home), std::vector<std::string>{c.last_line}) << "channel=" << c.channel;
    } else {
      EXPECT_EQ(called.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      EXPECT_EQ(auto_connect_lines(home), std::vector<std::string>{});
    }
    EXPECT_EQ(log_messages(home).front(), "setup begin");
    EXPECT_EQ(std::ranges::count(log_messages(home), "setup complete"), 1);
  }
}

// A folder and database left by an earlier build with wider rights: the database holds the control API token.
TEST(Startup, LooseDataFolderAndDatabaseAreTightened) {
  TempHome home;
  namespace fs = std::filesystem;
  fs::create_directories(home.data_dir());
  fs::permissions(home.data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const auto loose = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  for (const char* name : {"wavelark.db", "wavelark.db-wal"}) {
    std::ofstream(home.data_dir() / name);
    fs::permissions(home.data_dir() / name, loose);
  }
  {
    RecordingShell shell;
    net::Runtime runtime(1);
    core::App app(shell, runtime);
    Started started;
    ASSERT_TRUE(main::setup(app, recording_services(started)));
  }
  EXPECT_EQ(fs::status(home.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  // SQLite removes an empty write-ahead log when it closes the database; one that is left must be tight.
  for (const char* name : {"wavelark.db", "wavelark.db-wal"}) {
    if (fs::exists(home.data_dir() / name)) {
      EXPECT_EQ(fs::status(home.data_dir() / name).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << name;
    }
  }
}

// Whoever can set the environment can redirect tokens: set-up leaves a trace of it, names only.
TEST(Startup, LogsTheNamesOfActiveTwitchOverrides) {
  const char* const env[] = {"WAVELARK_TWITCH_OAUTH_URL=https://127.0.0.1:1/oauth2",
                             "HOME=/home/x",
                             "WAVELARK_TWITCH_IRC=",  // empty counts as unset
                             "WAVELARK_EXTRA_CA_FILE=/tmp/ca.pem",
                             "WAVELARK_TWITCH_GQL_CLIENT_ID=secret-id",
                             "WAVELARK_AUTOMATION=1",
                             "WAVELARK_TWITCH_NOEQUALS",
                             "WAVELARK_UPDATE_FEED_URL=https://127.0.0.1:1/feed.json",
                             nullptr};
  EXPECT_EQ(main::active_overrides(env),
            (std::vector<std::string>{"WAVELARK_EXTRA_CA_FILE", "WAVELARK_TWITCH_GQL_CLIENT_ID",
                                      "WAVELARK_TWITCH_OAUTH_URL", "WAVELARK_UPDATE_FEED_URL"}));

  TempHome home;
  ::setenv("WAVELARK_TWITCH_GQL_CLIENT_ID", "secret-id", 1);
  {
    RecordingShell shell;
    net::Runtime runtime(1);
    core::App app(shell, runtime);
    Started started;
    auto ok = main::setup(app, recording_services(started));
    ::unsetenv("WAVELARK_TWITCH_GQL_CLIENT_ID");
    ASSERT_TRUE(ok);
  }
  const auto messages = log_messages(home);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1], "Addresses or trust overridden by the environment: WAVELARK_TWITCH_GQL_CLIENT_ID");
  EXPECT_EQ(TempHome::read_file(home.data_dir() / "startup.log").find("secret-id"), std::string::npos);
}

TEST(Startup, UnopenableDatabaseFailsSetUpAndLeavesACrashRecord) {
  for (bool as_directory : {true, false}) {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    if (as_directory) {
      std::filesystem::create_directories(home.data_dir() / "wavelark.db");
    } else {
      std::ofstream(home.data_dir() / "wavelark.db") << std::string(4096, 'x');
    }
    RecordingShell shell;
    net::Runtime runtime(1);
    core::App app(shell, runtime);
    Started started;
    auto result = main::setup(app, recording_services(started));
    ASSERT_FALSE(result);
    const auto messages = log_messages(home);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "db open failed: " + result.error());
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(app.state(), nullptr);
    EXPECT_EQ(started.overlay, nullptr);

    // The shell turns a failed set-up into a fatal failure; the guard records it, and the process does not
    // report success.
    const int status =
        main::run_guarded([&] { throw main::FatalError("error while running Wavelark: " + result.error()); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(TempHome::read_file(home.data_dir() / "crash.log"),
              "Wavelark panic: error while running Wavelark: " + result.error() + "\n");
  }
}

// A file that is not a database, or one cut short: the streamer is told why and where, and may set it
// aside for a new database; a folder in its place is only reported. The file set aside is kept intact.
TEST(Startup, ADamagedDatabaseIsReportedAndMayBeSetAsideForAFreshOne) {
  std::string valid;
  {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    ASSERT_TRUE(core::open_db());
    valid = TempHome::read_file(home.data_dir() / "wavelark.db");
  }
  ASSERT_GT(valid.size(), 8192u);
  struct Case {
    const char* name;
    std::string content;  // empty: a folder named wavelark.db
    bool start_fresh;     // the streamer's answer
    bool offered;         // whether starting fresh was offered
  };
  const Case cases[] = {
      {"not a database, quit", std::string(4096, 'x'), false, true},
      {"not a database, start fresh", std::string(4096, 'x'), true, true},
      {"cut short, start fresh", valid.substr(0, 4096 + 100), true, true},
      // The schema on the first page reads well; the tables behind it do not.
      {"garbage after the first page, quit", valid.substr(0, 4096) + std::string(valid.size() - 4096, '\x5a'), false,
       true},
      {"garbage after the first page, start fresh", valid.substr(0, 4096) + std::string(valid.size() - 4096, '\x5a'),
       true, true},
      {"a folder", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const auto file = home.data_dir() / "wavelark.db";
    std::filesystem::create_directories(home.data_dir());
    if (c.content.empty())
      std::filesystem::create_directories(file);
    else
      std::ofstream(file, std::ios::binary) << c.content;

    std::vector<std::tuple<std::filesystem::path, std::string, bool>> asked;
    Started started;
    auto services = recording_services(started);
    services.database_failed = [&](const std::filesystem::path& f, const std::string& reason, bool offer) {
      asked.emplace_back(f, reason, offer);
      return c.start_fresh;
    };
    RecordingShell shell;
    net::Runtime runtime(1);
    core::App app(shell, runtime);
    auto result = main::setup(app, services);

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(std::get<0>(asked[0]), file);
    EXPECT_FALSE(std::get<1>(asked[0]).empty());
    EXPECT_EQ(std::get<2>(asked[0]), c.offered);
    if (!c.offered || !c.start_fresh) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), std::get<1>(asked[0]));
      EXPECT_EQ(app.state(), nullptr);
      EXPECT_TRUE(std::filesystem::exists(file));
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    ASSERT_NE(app.state(), nullptr);
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(home.data_dir()))
      if (e.path().filename().string().starts_with("wavelark.db.damaged-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0].filename().string(), std::regex(R"(wavelark\.db\.damaged-\d{8}T\d{6}Z)")));
    EXPECT_EQ(TempHome::read_file(aside[0]), c.content);
    const auto messages = log_messages(home);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "damaged database moved to " + aside[0].string() + "; starting with a new one"),
              messages.end());
  }
}

// A database file or folder the streamer cannot write to is said at start, with what to fix, instead of
// every save failing later. Root writes anyway, so the check runs as an ordinary user in a child process.
TEST(Startup, AReadOnlyDatabaseOrFolderIsSaidAtStart) {
  struct Case {
    const char* name;
    bool folder;
  };
  for (const Case& c : {Case{"read-only file", false}, Case{"read-only folder", true}}) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    const auto file = home.data_dir() / "wavelark.db";
    ASSERT_TRUE(core::open_db());
    const std::string before = TempHome::read_file(file);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      // The start tightens a folder the streamer owns to 0700, which makes it writable again: the read-only
      // folder that stays so is one the streamer does not own, here root's.
      if (::geteuid() == 0) {
        const uid_t nobody = 65534;
        for (const auto& p : {home.root(), home.root() / "data", home.data_dir(), file})
          if ((!c.folder || p != home.data_dir()) && ::chown(p.c_str(), nobody, nobody) != 0) ::_exit(2);
        if (c.folder && ::chmod(home.data_dir().c_str(), 0555) != 0) ::_exit(2);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
      } else if (c.folder) {
        const std::string skipped = core::read_only_database_text(file, true);
        (void)!::write(out[1], skipped.data(), skipped.size());
        ::_exit(0);
      }
      if (!c.folder && ::chmod(file.c_str(), 0444) != 0) ::_exit(2);
      auto opened = core::open_db();
      const std::string said = opened ? std::string("opened") : opened.error();
      (void)!::write(out[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said, core::read_only_database_text(file, c.folder));
    std::filesystem::permissions(home.data_dir(), std::filesystem::perms::owner_all);
    EXPECT_EQ(TempHome::read_file(file), before);
  }
}

// A page damaged while the app runs: chat commands would stop without a word, so the status says why.
TEST(Startup, ADamagedDatabaseLaterShowsInTheStatus) {
  TempHome home;
  RecordingShell shell;
  net::Runtime runtime(1);
  core::App app(shell, runtime);
  Started started;
  ASSERT_TRUE(main::setup(app, recording_services(started)));

  core::report_database_failure(app, "UNIQUE constraint failed: commands.name");
  EXPECT_FALSE(app.state()->status.lock()->last_error);
  EXPECT_TRUE(shell.payloads("status-changed").empty());

  for (int i = 0; i < 2; ++i) core::report_database_failure(app, "database disk image is malformed");
  const auto expected = core::damaged_database_text();
  EXPECT_EQ(app.state()->status.lock()->last_error, expected);
  EXPECT_NE(expected.find((home.data_dir() / "wavelark.db").string()), std::string::npos) << expected;
  EXPECT_NE(expected.find("Export a backup now"), std::string::npos) << expected;
  ASSERT_EQ(shell.payloads("status-changed").size(), 1u) << "once per change, not once per chat line";
  // The streamer reads what to do, not SQLite's own words.
  EXPECT_EQ(shell.payloads("status-changed")[0].find("malformed"), std::string::npos);
}

TEST(Startup, CrashRecordReplacesAnEarlierOneAndNeverCreatesTheFolder) {
  TempHome home;
  main::run_guarded([] { throw std::runtime_error("first"); });
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
  std::filesystem::create_directories(home.data_dir());
  main::run_guarded([] { throw std::runtime_error("first"); });
  main::run_guarded([] { throw std::runtime_error("second"); });
  EXPECT_EQ(TempHome::read_file(home.data_dir() / "crash.log"), "Wavelark panic: second\n");
}

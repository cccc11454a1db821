#pragma once
// The core after a real set-up in a fresh data folder, with no background tasks: the engine's steps are
// driven by the test itself. Helpers store records, read the activity feed and stand in for a running bot.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/startup.hpp"
#include "db/storage.hpp"
#include "overlay/overlay_hub.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"
#include "twitch/irc/parser.hpp"

namespace wavelark::testing {

struct EngineFixture {
  TempHome home;
  RecordingShell shell;
  net::Runtime runtime{1};
  core::App app{shell, runtime};
  std::optional<core::ChatReceiver> chat_rx;

  EngineFixture() {
    auto s = main::default_startup_services();
    s.start_overlay_server = [](core::App&, auto) {};
    s.start_control_server = [](core::App&, auto) {};
    s.start_scheduler = [](core::App&) {};
    EXPECT_TRUE(main::setup(app, s));
  }
  ~EngineFixture() { runtime.stop(); }

  core::AppState& state() { return *app.state(); }

  void set(const char* key, const std::string& value) {
    auto db = state().db.lock();
    ASSERT_TRUE(db::set_setting(*db, key, value));
  }
  template <class R, class F>
  R store(F upsert, R record) {
    auto db = state().db.lock();
    auto saved = upsert(*db, std::move(record));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    return saved ? *saved : R{};
  }
  models::ChatCommand command(models::ChatCommand c) { return store(db::upsert_command, std::move(c)); }
  models::CustomVariable variable(std::string name, std::string value) {
    return store(db::upsert_variable, models::CustomVariable{"", std::move(name), std::move(value)});
  }
  models::ChatTimer timer(models::ChatTimer t) { return store(db::upsert_timer, std::move(t)); }
  models::Automation automation(models::Automation a) { return store(db::upsert_automation, std::move(a)); }
  models::Giveaway giveaway(models::Giveaway g) { return store(db::upsert_giveaway, std::move(g)); }
  models::MediaClip clip(models::MediaClip c) { return store(db::upsert_media, std::move(c)); }

  // A running bot as far as the engine can tell: a queue sender in AppState.
  void connect_queue() {
    auto [tx, rx] = core::make_chat_queue();
    *state().chat_tx.lock() = tx;
    chat_rx.emplace(std::move(rx));
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    if (!chat_rx) return out;
    while (auto line = chat_rx->try_receive()) out.push_back(line->text);
    return out;
  }

  // The activity entries pushed so far, as (kind, title, detail, path, entityId) JSON objects.
  std::vector<nlohmann::json> activity() const {
    std::vector<nlohmann::json> out;
    for (const auto& p : shell.payloads("activity-log")) out.push_back(nlohmann::json::parse(p));
    return out;
  }
  std::vector<std::string> activity_details() const {
    std::vector<std::string> out;
    for (const auto& e : activity()) out.push_back(e["detail"].get<std::string>());
    return out;
  }
  std::size_t count(std::string_view event) const { return shell.payloads(event).size(); }
};

// The captured chat lines of one sample file, without comments.
inline std::vector<std::string> sample_lines(const std::string& file) {
  std::ifstream in(std::string(WAVELARK_TESTDATA_DIR) + "/twitch/" + file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// The first captured PRIVMSG that `pick` accepts, parsed for its own channel.
inline twitch::irc::IncomingChat sample_chat(const std::function<bool(const twitch::irc::IncomingChat&)>& pick) {
  for (const auto& line : sample_lines("irc-privmsg.txt")) {
    const auto hash = line.find(" PRIVMSG #");
    if (hash == std::string::npos) continue;
    const auto channel = line.substr(hash + 10, line.find(' ', hash + 10) - hash - 10);
    if (auto msg = twitch::irc::parse_privmsg(line, channel); msg && pick(*msg)) return *msg;
  }
  ADD_FAILURE() << "no captured PRIVMSG fits";
  return {};
}

}  // namespace wavelark::testing

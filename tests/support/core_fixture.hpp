#pragma once
// The shared state as set-up builds it, in a fresh data folder, with the recording shell and none of
// set-up's services (no servers, no scheduler, no auto-connect): what a module's tests stand on. Helpers store
// records, stand in for a running bot and read what reached the page.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/app_state.hpp"
#include "core/chat_queue.hpp"
#include "core/data_dir.hpp"
#include "core/stored_settings.hpp"
#include "db/storage.hpp"
#include "media/media_dir.hpp"
#include "net/runtime.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"

namespace wavelark::test_support {

struct CoreFixture {
  using MakeOverlay = std::function<std::shared_ptr<overlay::OverlayHub>()>;

  TempHome home;
  RecordingShell shell;
  net::Runtime runtime{1};
  core::App app{shell, runtime};
  std::optional<core::ChatReceiver> chat_rx;

  // Without an overlay hub unless the module under test plays media (see EngineFixture).
  explicit CoreFixture(const MakeOverlay& make_overlay = {}) {
    auto db = core::open_db();
    EXPECT_TRUE(db) << (db ? "" : db.error());
    if (!db) return;
    auto control = core::control_hub_from_settings(*db);
    app.register_state(
        std::make_shared<core::AppState>(std::move(*db), make_overlay ? make_overlay() : nullptr, std::move(control)));
  }
  ~CoreFixture() { runtime.stop(); }

  core::AppState& state() { return *app.state(); }
  void set(const char* key, const std::string& value) {
    auto db = state().db.lock();
    ASSERT_TRUE(db::set_setting(*db, key, value));
  }
  std::optional<std::string> get(const char* key) {
    auto db = state().db.lock();
    auto v = db::get_setting(*db, key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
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
  // A stored clip with its file in the media folder, as an import leaves it (a play checks the file).
  models::MediaClip clip(models::MediaClip c) {
    if (!c.file_name.empty() && c.file_name.find('/') == std::string::npos)
      std::ofstream(media::media_dir() / c.file_name, std::ios::binary) << "not really media";
    return store(db::upsert_media, std::move(c));
  }

  // A running bot as far as the modules can tell: a queue sender in AppState.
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

}  // namespace wavelark::test_support

#pragma once
// The core after a real set-up in a fresh data folder, with the recording shell and without local servers.
#include <gtest/gtest.h>

#include "main/startup.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"

namespace wavelark::testing {

struct CoreFixture {
  TempHome home;
  RecordingShell shell;
  net::Runtime runtime{1};
  core::App app{shell, runtime};

  CoreFixture() {
    auto s = main::default_startup_services();
    s.start_overlay_server = [](core::App&, auto) {};
    s.start_control_server = [](core::App&, auto) {};
    EXPECT_TRUE(main::setup(app, s));
  }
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
};

}  // namespace wavelark::testing

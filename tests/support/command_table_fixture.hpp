/*
 * Runs window commands by name through the real dispatch and turns their callback answers into
 * return values a test can check. A test calls register_state() first if its commands or helpers
 * need the shared state. call() then dispatches and waits, while ok() and error() build on it and
 * fail the test when the outcome is the other one. Settings are read and written directly in the
 * same database the commands use.
 */
#pragma once
// The real command table over a migrated in-memory database, with the recording shell.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/control_hub.hpp"
#include "db/schema.hpp"
#include "media/media_dir.hpp"
#include "overlay/overlay_hub.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"
#include "window_api/dispatch.hpp"

namespace wavelark::test_support {

using window_api::Answer;
using window_api::Invocation;

struct TableFixture : ::testing::Test {
  TempHome home;
  RecordingShell shell;
  net::Runtime runtime{2};
  // Declared after the shell and runtime it is built from, so it is destroyed before them.
  core::App app{shell, runtime};

  // Not part of the constructor, so a test can also run commands with no state registered.
  void register_state() {
    auto db = db::Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db::migrate(*db));
    app.register_state(std::make_shared<core::AppState>(std::move(*db),
                                                        std::make_shared<overlay::OverlayHub>(media::media_dir(), 1919),
                                                        core::ControlHub::create(1920, false, "")));
  }
  core::AppState& state() { return *app.state(); }

  // Runs one invocation through the real table; none when the table does not know the name.
  std::optional<Answer> call(std::string name, std::string args = "{}",
                             std::chrono::seconds wait = std::chrono::seconds(10)) {
    // The answer may come from another thread; the promise carries it to the waiting test.
    std::promise<Answer> p;
    auto f = p.get_future();
    Invocation inv{std::move(name), std::move(args), [&p](Answer a) { p.set_value(std::move(a)); }};
    if (!window_api::dispatch_command(app, inv)) return std::nullopt;
    // A time-out becomes an ordinary error answer, so error() would return "no answer".
    if (f.wait_for(wait) != std::future_status::ready) return Answer(fail("no answer"));
    return f.get();
  }
  // Without this overload a string literal would be ambiguous, as it converts to both std::string
  // and json.
  std::optional<Answer> call(std::string name, const char* args) { return call(std::move(name), std::string(args)); }
  std::optional<Answer> call(std::string name, const nlohmann::json& args) {
    return call(std::move(name), args.dump());
  }
  // The answer's JSON; fails the test on an error answer.
  nlohmann::ordered_json ok(std::string name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = call(name, args.dump());
    EXPECT_TRUE(a && a->has_value()) << name << ": " << (a ? (a->has_value() ? **a : a->error()) : "unknown");
    // The ordered type keeps the keys as the command wrote them. After a failure the result is a
    // null value.
    return a && a->has_value() ? nlohmann::ordered_json::parse(**a) : nlohmann::ordered_json();
  }
  // The error text of a failed command; "" (and a test failure) when it succeeded.
  std::string error(std::string name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = call(name, args.dump());
    EXPECT_TRUE(a && !a->has_value()) << name << " succeeded: " << (a && a->has_value() ? **a : "");
    return a && !a->has_value() ? a->error() : "";
  }

  void set(const char* key, const std::string& value) {
    auto db = state().db.lock();
    ASSERT_TRUE(db::set_setting(*db, key, value));
  }
  std::optional<std::string> setting(std::string_view key) {
    auto db = state().db.lock();
    // A failed read and a missing key both give none.
    return db::get_setting(*db, key).value_or(std::nullopt);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : shell.events()) names.push_back(e.name);
    return names;
  }
};

}  // namespace wavelark::test_support

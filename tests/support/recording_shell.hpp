#pragma once
// A Shell that records what the core asks of it, for tests of set-up, commands and tasks. Thread-safe:
// the core emits from runtime threads. Header-only; link nothing.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shell.hpp"

namespace wavelark::test_support {

class RecordingShell : public core::Shell {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };

  // What the fake answers.
  Status tray_result = {};      // setup_tray's answer
  bool has_main_window = true;  // install_close_hook's answer
  std::filesystem::path resources = "resources";
  // Called on the emitting thread before the event is recorded, as the window would hear of it. Set it
  // before the core runs.
  std::function<void(std::string_view event)> on_emit;

  void emit(std::string_view event, std::string payload_json) override {
    if (on_emit) on_emit(event);
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    cv_.notify_all();
  }
  void show_main() override { bump(shows_); }
  void hide_main() override { bump(hides_); }
  Status setup_tray() override {
    bump(tray_setups_);
    return tray_result;
  }
  bool install_close_hook() override {
    bump(close_hooks_);
    return has_main_window;
  }
  void quit(int status) override {
    {
      std::lock_guard lock(mu_);
      quit_status_ = status;
    }
    cv_.notify_all();
  }
  std::filesystem::path resource_dir() const override { return resources; }

  // Every emitted event so far, in emit order.
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of one event name, in emit order.
  std::vector<std::string> payloads(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.payload_json);
    return out;
  }
  // Waits until at least `count` events named `name` were emitted; false on time-out.
  bool wait_for(std::string_view name, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  int show_count() const { return read(shows_); }
  int hide_count() const { return read(hides_); }
  int tray_setup_count() const { return read(tray_setups_); }
  int close_hook_count() const { return read(close_hooks_); }
  std::optional<int> quit_status() const {
    std::lock_guard lock(mu_);
    return quit_status_;
  }

 private:
  void bump(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
  }
  int read(const int& counter) const {
    std::lock_guard lock(mu_);
    return counter;
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  int shows_ = 0, hides_ = 0, tray_setups_ = 0, close_hooks_ = 0;
  std::optional<int> quit_status_;
};

}  // namespace wavelark::test_support

#pragma once
// A stand-in for the desktop shell that records what the core asks of it.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace wavelark::testing {

class RecordingShell : public shell::Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  void show_main() override { record("show_main"); }
  void hide_main() override { record("hide_main"); }
  Status setup_tray() override {
    record("setup_tray");
    if (tray_error.empty()) return {};
    return fail(tray_error);
  }
  bool install_close_hook() override {
    record("install_close_hook");
    return has_main_window;
  }
  void quit(int status) override { record("quit " + std::to_string(status)); }
  std::filesystem::path resource_dir() const override { return resources; }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Knobs for a test.
  std::string tray_error;  // non-empty: setup_tray fails with it
  bool has_main_window = true;
  std::filesystem::path resources = ".";

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
};

}  // namespace wavelark::testing

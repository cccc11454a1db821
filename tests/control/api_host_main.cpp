// A real core with the real control API on a free loopback port, for clients outside this process: the
// Stream Deck plugin's node tests and the load test. Fresh data folder and home; a few records stored.
//
//   control_api_host [--quiet] [--off] [--token T]
//
// Prints one JSON line {"port":..,"token":..,"ids":{..}} when it serves, then (unless --quiet) one JSON line
// {"event":..,"payload":..} per event the core emits. Runs until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "control/api_host.hpp"
#include "db/storage.hpp"
#include "media/media_dir.hpp"

using namespace wavelark;

namespace {

std::mutex out_mu;
bool print_events = true;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

// Every emitted event also goes to standard output.
class PrintingShell : public test_support::RecordingShell {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    if (print_events) {
      nlohmann::json line = {{"event", std::string(event)},
                             {"payload", nlohmann::json::parse(payload_json, nullptr, false)}};
      print_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    RecordingShell::emit(event, std::move(payload_json));
  }
};

int main(int argc, char** argv) {
  bool enabled = true;
  std::string token = "0123456789abcdef0123456789abcdef";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quiet")
      print_events = false;
    else if (a == "--off")
      enabled = false;
    else if (a == "--token" && i + 1 < argc)
      token = argv[++i];
    else {
      std::fprintf(stderr, "usage: control_api_host [--quiet] [--off] [--token T]\n");
      return 2;
    }
  }

  try {
    test_support::BasicApiHost<PrintingShell> host(enabled, token);
    nlohmann::ordered_json ids;
    {
      auto db = host.state().db.lock();
      ids["command"] =
          db::upsert_command(*db, {.name = "hello", .response = "Hello from the deck!", .enabled = true})->id;
      ids["disabledCommand"] = db::upsert_command(*db, {.name = "off", .response = "never", .enabled = false})->id;
      ids["automation"] = db::upsert_automation(*db, {.name = "Raid thanks",
                                                      .trigger_type = "raid",
                                                      .action_type = "chat",
                                                      .action_payload = "Thanks for the raid!",
                                                      .enabled = true})
                              ->id;
      ids["giveaway"] = db::upsert_giveaway(*db, {.title = "Keys",
                                                  .prize = "a game key",
                                                  .entry_command = "!enter",
                                                  .draw_command = "!draw",
                                                  .winner_count = 1,
                                                  .eligibility = "everyone",
                                                  .announce_template = "${winner} won!",
                                                  .enabled = true})
                            ->id;
      ids["media"] =
          db::upsert_media(
              *db,
              {.name = "Airhorn", .media_type = "sound", .file_name = "airhorn.mp3", .duration_ms = 3000, .volume = 80})
              ->id;
    }
    // The clip's file, and a page listening in OBS's place: a play needs both.
    std::ofstream(media::media_dir() / "airhorn.mp3", std::ios::binary) << "ID3 not really a song";
    auto page = host.state().overlay->subscribe();
    nlohmann::ordered_json hello;
    hello["port"] = host.port();
    hello["token"] = token;
    hello["ids"] = ids;
    print_line(hello.dump());

    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "control_api_host: %s\n", e.what());
    return 1;
  }
  return 0;
}

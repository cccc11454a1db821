// A stand-alone fake Twitch for end-to-end runs of the real program. Prints one JSON line with its
// addresses and the test CA to trust, then serves until killed.
//   fake_twitch [--device-interval SECONDS]
// A test steers it through standard input, one command per line, each answered by one JSON line:
//   irc_send <raw line>      -> true        (to every open chat connection; a channel's line to those in it)
//   irc_received             -> ["CAP REQ ...", ...]  (every line the program sent)
//   irc_connections          -> 2
//   requests <path>          -> 3           (HTTP requests seen on that path)
//   reply <METHOD> <path> <status> <body>  -> true   (answers that method and path from now on)
//   device_account <login>   -> true        (the next device sign-in is granted to this account, made if new)
//   device_hold / device_release -> true    (polls stay pending until released, as before a code is entered)
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "fake_twitch.hpp"

namespace {

// Serves the control commands until standard input ends; the fake keeps running after that.
void serve_control(wavelark::fakes::FakeTwitch& fake) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string op = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    nlohmann::json answer;
    if (op == "irc_send") {
      fake.irc_send(rest);
      answer = true;
    } else if (op == "irc_received") {
      answer = fake.irc_received();
    } else if (op == "irc_connections") {
      answer = fake.irc_connections();
    } else if (op == "requests") {
      answer = fake.requests(rest).size();
    } else if (op == "device_account") {
      fake.add_account({.user_id = std::to_string(std::hash<std::string>{}(rest) % 1000000000),
                        .login = rest,
                        .display_name = rest,
                        .scopes = {}});
      fake.script_device_polls({"ok"}, rest);
      answer = true;
    } else if (op == "device_hold" || op == "device_release") {
      fake.hold_device_grants(op == "device_hold");
      answer = true;
    } else if (op == "reply") {
      std::istringstream in(rest);
      std::string method, path;
      int status = 0;
      in >> method >> path >> status;
      std::string body;
      std::getline(in >> std::ws, body);
      fake.on(method, path, [status, body](const wavelark::fakes::RecordedRequest&) {
        return wavelark::fakes::Reply::json(status, body);
      });
      answer = true;
    } else {
      answer = {{"error", "unknown command " + op}};
    }
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by sigwait below; block them before any thread starts so none inherits them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    static wavelark::fakes::TestCa ca;
    wavelark::fakes::FakeTwitch fake(ca, false);
    for (int i = 1; i + 1 < argc; ++i)
      if (std::strcmp(argv[i], "--device-interval") == 0) fake.set_device_interval(std::stoi(argv[++i]));
    fake.start();
    nlohmann::ordered_json j = {
        {"httpsPort", fake.https_port()},
        {"ircPort", fake.irc_port()},
        {"env",
         {{"WAVELARK_TWITCH_OAUTH_URL", fake.oauth_url()},
          {"WAVELARK_TWITCH_HELIX_URL", fake.helix_url()},
          {"WAVELARK_TWITCH_IRC", fake.irc_address()},
          {"WAVELARK_TWITCH_EVENTSUB_URL", fake.eventsub_url()},
          {"WAVELARK_TWITCH_GQL_URL", fake.gql_url()},
          {"WAVELARK_EXTRA_CA_FILE", ca.ca_file()}}},
    };
    std::cout << j.dump() << std::endl;
    std::thread(serve_control, std::ref(fake)).detach();
    // Runs until SIGTERM or SIGINT; then the CA folder is removed.
    int sig = 0;
    sigwait(&set, &sig);
    fake.stop();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_twitch: %s\n", e.what());
    return 1;
  }
}

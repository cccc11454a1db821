// Reply times and what reaches the channel at Twitch's real limits, against the fake Twitch (which times
// each line as it arrives and refuses what Twitch would). Run by bench/chat_pace.sh; prints one report.
//   chat_pace_bench [--tmi DIR] [--flood-seconds N]
//
// 1. The bot a moderator; 60 viewers type "!ping", each 0.15 s after the answer to the one before:
//    reply time p50/p99 (command sent by the fake to answer shown by it). The same for a tmi.js bot on the
//    same fake (with --tmi: the folder of bench/tmi with its packages installed).
// 2. The same as a regular user: the longest reply time.
// 3. 200 "!ping" at once, the bot a moderator: every line accounted for (shown, refused by Twitch,
//    dropped by the bot) and the most lines in any 30 s at the receiver.
// 4. A busy stream for --flood-seconds (default 120): 50 chat lines a second, 2 of them "!ping" and 3 a
//    giveaway entry with confirmations on, the bot the broadcaster: how many entrants were told, in how
//    many lines.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_channel.hpp"
#include "giveaway/giveaway.hpp"

namespace {

using namespace wavelark;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string viewer_line(const std::string& login, int id, const std::string& text) {
  return "@badge-info=;badges=;color=;display-name=" + login + ";emotes=;flags=;id=b" + std::to_string(id) +
         ";mod=0;room-id=7;subscriber=0;tmi-sent-ts=1;turbo=0;user-id=" + std::to_string(id) + ";user-type= :" + login +
         "!" + login + "@" + login + ".tmi.twitch.tv PRIVMSG #benchchan :" + text;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
};
Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  return {at(0.5), at(0.99), v.back()};
}

// One bot of ours on its own database, joined to `fake`'s channel with every limit and gap as in a real
// channel, one giveaway with confirmations defined.
struct OurBot {
  bench::BenchChannel channel;
  core::App& app = channel.app;
  std::string giveaway_id;

  bool start(fakes::FakeTwitch& fake) {
    auto seed = [&](db::Connection& conn) {
      (void)db::upsert_command(conn, {.name = "ping", .response = "pong for ${user}", .enabled = true});
      return bench::seed_giveaway(conn, "!enter", true, giveaway_id);
    };
    const auto error =
        channel.start(fake, ":memory:", seed, [](bot::BotContext& ctx) { ctx.start_ad_break_task = [](auto&&...) {}; });
    if (!error.empty()) std::fprintf(stderr, "chat_pace_bench: %s\n", error.c_str());
    return error.empty();
  }
  std::string last_error() {
    auto s = app.state()->status.lock();
    return s->last_error.value_or("");
  }
};

using bench::count_lines;
using bench::joined;

// The most lines shown in any `window`, from delivered[first] on: what the receiver saw of this bot alone.
template <typename Delivered>
std::size_t most_in_window(const Delivered& delivered, std::size_t first, std::chrono::milliseconds window) {
  std::size_t most = 0;
  for (std::size_t begin = first, end = first; end < delivered.size(); ++end) {
    while (delivered[end].at - delivered[begin].at >= window) ++begin;
    most = std::max(most, end - begin + 1);
  }
  return most;
}

// Viewers type "!ping", each `pause` after the answer to the one before; the reply times in ms.
std::vector<double> ping_pong(fakes::FakeTwitch& fake, int viewers, std::chrono::milliseconds pause, int first_id) {
  std::vector<double> out;
  for (int i = 0; i < viewers; ++i) {
    const auto shown = fake.irc_delivered().size();
    const auto sent = Clock::now();
    fake.irc_send(viewer_line("viewer" + std::to_string(first_id + i), first_id + i, "!ping"));
    if (!fake.wait_until([&] { return fake.irc_delivered().size() > shown; }, 30s)) {
      std::fprintf(stderr, "chat_pace_bench: no answer within 30 s\n");
      break;
    }
    out.push_back(ms(fake.irc_delivered()[shown].at - sent));
    std::this_thread::sleep_for(pause);
  }
  return out;
}

std::size_t number_before(const std::string& text, const std::string& what) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex("(\\d+) " + what))) return std::stoul(m[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tmi_dir;
  int flood_seconds = 120;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--tmi") == 0) tmi_dir = argv[++i];
    if (std::strcmp(argv[i], "--flood-seconds") == 0) flood_seconds = std::stoi(argv[++i]);
  }
  static fakes::TestCa ca;
  fakes::FakeTwitch fake(ca, true);
  fake.start();
  nlohmann::ordered_json report;

  // 1. Moderator: ours, then tmi.js.
  fake.set_irc_bot_badges("moderator/1");
  {
    OurBot ours;
    if (!ours.start(fake)) return 1;
    const auto s = stats(ping_pong(fake, 60, 150ms, 1000));
    report["moderator"]["wavelark"] = {{"p50_ms", s.p50}, {"p99_ms", s.p99}, {"max_ms", s.max}};
  }
  if (!tmi_dir.empty()) {
    std::this_thread::sleep_for(31s);  // the same empty window at the receiver as ours had
    const std::string report_file = "/tmp/chat_pace_tmi_" + std::to_string(getpid()) + ".json";
    const auto joins = count_lines(fake, "JOIN #benchchan");
    const std::string token = fake.issue_tokens("twitchdev").access_token;
    const std::string port = std::to_string(fake.irc_port());
    const std::string script = tmi_dir + "/tmi_bot.mjs";
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("node", "node", script.c_str(), port.c_str(), ca.ca_file().c_str(), "benchchan", token.c_str(),
             report_file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (joined(fake, joins + 1)) {
      const auto s = stats(ping_pong(fake, 60, 150ms, 2000));
      report["moderator"]["tmi.js"] = {{"p50_ms", s.p50}, {"p99_ms", s.p99}, {"max_ms", s.max}};
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(report_file);
    std::stringstream body;
    body << in.rdbuf();
    std::remove(report_file.c_str());
    if (auto j = nlohmann::json::parse(body.str(), nullptr, false); j.is_object()) {
      const auto s = stats(j["botMs"].get<std::vector<double>>());
      report["moderator"]["tmi.js"]["inside_bridge"] = {{"p50_ms", s.p50}, {"p99_ms", s.p99}};
    }
  }

  // 2. Regular user.
  fake.set_irc_bot_badges("");
  std::this_thread::sleep_for(31s);  // the moderator's lines above would fill a regular user's window
  {
    OurBot ours;
    if (!ours.start(fake)) return 1;
    const auto s = stats(ping_pong(fake, 15, 150ms, 3000));
    report["regular"]["wavelark"] = {{"p50_ms", s.p50}, {"max_ms", s.max}};
  }

  // 3. A burst of 200 as moderator. Lines still waiting after the reply age are dropped and reported.
  fake.set_irc_bot_badges("moderator/1");
  std::this_thread::sleep_for(31s);  // an empty window at the receiver for this run
  {
    OurBot ours;
    if (!ours.start(fake)) return 1;
    const auto shown0 = fake.irc_delivered().size();
    const auto refused0 = fake.irc_refusals().size();
    for (int i = 0; i < 200; ++i) fake.irc_send(viewer_line("burst" + std::to_string(i), 4000 + i, "!ping"));
    std::size_t shown = 0, refused = 0, dropped = 0;
    fake.wait_until(
        [&] {
          shown = fake.irc_delivered().size() - shown0;
          refused = fake.irc_refusals().size() - refused0;
          dropped = number_before(ours.last_error(), "repl");
          return shown + refused + dropped >= 200;
        },
        120s);
    report["burst200"] = {{"shown", shown},
                          {"refused_by_twitch", refused},
                          {"dropped_by_bot", dropped},
                          {"most_in_30s_at_receiver", most_in_window(fake.irc_delivered(), shown0, 30s)},
                          {"status", ours.last_error()}};
  }

  // 4. A busy stream with a giveaway, the bot the broadcaster.
  fake.set_irc_bot_badges("broadcaster/1");
  std::this_thread::sleep_for(31s);
  {
    OurBot ours;
    if (!ours.start(fake)) return 1;
    {
      auto db = ours.app.state()->db.lock();
      (void)giveaway::start(*db, ours.giveaway_id);
    }
    const auto shown0 = fake.irc_delivered().size();
    const auto refused0 = fake.irc_refusals().size();
    int id = 100000, entrants = 0, pings = 0;
    const auto begin = Clock::now();
    for (int tick = 0; tick < flood_seconds * 10; ++tick) {
      // Five lines every 100 ms: every other tick a "!ping", three entries in every ten.
      for (int j = 0; j < 5; ++j) {
        ++id;
        std::string text = "just chatting " + std::to_string(id);
        if (j == 0 && tick % 5 == 0) {
          text = "!ping";
          ++pings;
        } else if (j == 1 && tick % 10 < 3) {
          text = "!enter";
          ++entrants;
        }
        fake.irc_send(viewer_line("u" + std::to_string(id), id, text));
      }
      std::this_thread::sleep_until(begin + (tick + 1) * 100ms);
    }
    std::this_thread::sleep_for(65s);  // everything still waiting is sent or has aged out
    std::set<std::string> told;
    std::size_t confirmation_lines = 0, replies = 0;
    const auto all = fake.irc_delivered();
    for (std::size_t i = shown0; i < all.size(); ++i) {
      const auto& t = all[i].text;
      if (t.find(" you're in!") != std::string::npos) {
        ++confirmation_lines;
        for (auto at = t.find('@'); at != std::string::npos; at = t.find('@', at + 1))
          told.insert(t.substr(at, t.find_first_of(", ", at) - at));
      } else if (t.starts_with("pong")) {
        ++replies;
      }
    }
    report["busy_stream"] = {{"seconds", flood_seconds},
                             {"entrants", entrants},
                             {"entrants_told", told.size()},
                             {"confirmation_lines", confirmation_lines},
                             {"pings", pings},
                             {"replies_shown", replies},
                             {"refused_by_twitch", fake.irc_refusals().size() - refused0},
                             {"status", ours.last_error()}};
  }
  std::printf("%s\n", report.dump(2).c_str());
  return 0;
}

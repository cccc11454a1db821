#pragma once
// The ad-break machinery against the in-process fake Twitch, with Twitch's seconds run 50 times faster and
// a Unix clock the test sets. Automations are recorded instead of run.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/stop_signal.hpp"
#include "fake_twitch.hpp"
#include "platform/secret_store.hpp"
#include "run_task.hpp"
#include "support.hpp"
#include "twitch/auth.hpp"
#include "twitch/eventsub/context.hpp"
#include "twitch/eventsub/session.hpp"
#include "twitch/eventsub/supervisor.hpp"

namespace wavelark::twitch::eventsub {

using namespace std::chrono_literals;

// A steady clock the test moves by hand, in Twitch seconds of the rig's pace.
class ManualClock final : public DrivenClock {
 public:
  explicit ManualClock(std::chrono::nanoseconds second) : second_(second) {}
  SteadyClock::time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  Bell& moved() override { return moved_; }
  void advance(std::uint64_t twitch_seconds) {
    {
      std::lock_guard lock(mu_);
      now_ += std::chrono::duration_cast<SteadyClock::duration>(second_ * twitch_seconds);
    }
    moved_.ring();
  }

 private:
  std::chrono::nanoseconds second_;
  mutable std::mutex mu_;
  SteadyClock::time_point now_{std::chrono::hours(1)};
  Bell moved_;
};

struct AdsRig : fake::TestApp {
  static constexpr auto kSecond = 20ms;                     // one of Twitch's seconds
  static constexpr const char* kBroadcaster = "141981764";  // the fake's default account, twitchdev

  struct Fired {
    std::string trigger;
    std::string who;
    SteadyClock::time_point at;
  };

  AdsRig() {
    twitch.set_eventsub_keepalive_interval(60ms);
    // Welcomed connections may stay silent for 1200 Twitch seconds (24 s here): a test that is not about
    // the keepalive never sees one end because a loaded machine held a thread back. The tests of the
    // keepalive deadline set the usual 10 seconds again.
    twitch.set_eventsub_keepalive_seconds(600);
    twitch.start();
    const auto e = twitch.endpoints();
    ctx.auth = AuthContext{.http = net::make_https_client(),
                           .secrets = keychain,
                           .endpoints = e,
                           .bot_refresh = std::make_shared<RefreshGate>()};
    ctx.eventsub_url = e.eventsub_url;
    ctx.pace.second = kSecond;
    ctx.unix_now = [this] { return unix_time.load(); };
    ctx.fire = [this](core::App&, std::string trigger, std::string who) -> boost::asio::awaitable<void> {
      {
        std::lock_guard lock(mu);
        fired.push_back({std::move(trigger), std::move(who), SteadyClock::now()});
      }
      co_return;
    };
  }

  void sign_in_bot(const std::string& login) {
    auto t = twitch.issue_tokens(login);
    ASSERT_TRUE(keychain->write(auth::kAccessTokenAccount, t.access_token));
    ASSERT_TRUE(keychain->write(auth::kRefreshTokenAccount, t.refresh_token));
  }
  fakes::TokenPair authorize_streamer(const std::string& login) {
    auto t = twitch.issue_tokens(login);
    EXPECT_TRUE(keychain->write(auth::kAdsAccessTokenAccount, t.access_token));
    EXPECT_TRUE(keychain->write(auth::kAdsRefreshTokenAccount, t.refresh_token));
    return t;
  }

  // Deadlines and pauses from now on wait for the test to move the clock.
  std::shared_ptr<ManualClock> use_manual_clock() {
    auto clock = std::make_shared<ManualClock>(kSecond);
    ctx.clock = clock;
    return clock;
  }
  // Every frame sent before has been handled by the connection (it is still reading): an unreadable
  // frame goes after them, and frames are handled in order.
  bool handled_so_far() {
    const auto before = state->skipped_frames.load();
    twitch.eventsub_send("not json");
    return twitch.wait_until([&] { return state->skipped_frames.load() > before; });
  }
  std::size_t starts_fired() const {
    std::size_t n = 0;
    for (const auto& f : fired_so_far()) n += f.trigger == "ad_start";
    return n;
  }

  std::vector<Fired> fired_so_far() const {
    std::lock_guard lock(mu);
    return fired;
  }
  std::vector<std::string> triggers() const {
    std::vector<std::string> out;
    for (const auto& f : fired_so_far()) out.push_back(f.trigger + " " + f.who);
    return out;
  }
  bool wait_fired(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    return twitch.wait_until([&] { return fired_so_far().size() >= n; }, timeout);
  }

  // (detail, path) of every activity entry so far.
  std::vector<std::pair<std::string, std::string>> activity() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : shell.payloads("activity-log")) {
      auto j = nlohmann::json::parse(p);
      out.emplace_back(j["detail"], j["path"]);
    }
    return out;
  }
  // (adsListening, adsError or "null") of every "status-changed" so far.
  std::vector<std::pair<bool, std::string>> ads_statuses() const {
    std::vector<std::pair<bool, std::string>> out;
    for (const auto& p : shell.payloads("status-changed")) {
      auto j = nlohmann::json::parse(p);
      out.emplace_back(j["adsListening"].get<bool>(),
                       j["adsError"].is_null() ? "null" : j["adsError"].get<std::string>());
    }
    return out;
  }

  // A task on threads of its own. Leaving the scope stops it first (after a failed assertion too), so
  // waiting for it never hangs the test.
  template <class T>
  struct Running {
    std::future<T> done;
    std::function<void()> stop;
    ~Running() {
      if (!done.valid()) return;
      stop();
      done.wait();
    }
    bool ready(std::chrono::milliseconds within = 30s) { return done.wait_for(within) == std::future_status::ready; }
    T get() { return done.get(); }
  };

  // One EventSub connection with a stop signal of its own.
  Running<Status> start_session(std::string channel = "twitchdev") {
    auto [tx, rx] = core::make_stop_signal();
    auto sender = std::make_shared<core::StopSender>(std::move(tx));
    auto done = std::async(std::launch::async, [this, rx, channel] {
      auto body = [&]() -> boost::asio::awaitable<Status> {
        StopWatch watch(rx);
        co_return co_await run_session(app, ctx, "cid", channel, ctx.eventsub_url, watch, state);
      };
      return fakes::run_task(body());
    });
    return {std::move(done), [sender] { sender->send(true); }};
  }
  // The whole ad-break task; `stop` ends it.
  Running<void> start_loop(core::StopReceiver rx, std::function<void()> stop, std::string channel = "twitchdev") {
    auto done = std::async(std::launch::async, [this, rx, channel] {
      auto body = [&]() -> boost::asio::awaitable<void> { co_await run_eventsub_loop(app, ctx, "cid", channel, rx); };
      fakes::run_task(body());
    });
    return {std::move(done), std::move(stop)};
  }
  // The ad-schedule poller alone, with its own stop signal.
  Running<void> start_poller() {
    auto [tx, rx] = core::make_stop_signal();
    auto sender = std::make_shared<core::StopSender>(std::move(tx));
    auto done = std::async(std::launch::async, [this, rx] {
      auto body = [&]() -> boost::asio::awaitable<void> {
        co_await run_ad_schedule_poller(app, ctx, "cid", "twitchdev", rx, state);
      };
      fakes::run_task(body());
    });
    return {std::move(done), [sender] { sender->send(true); }};
  }

  fakes::FakeTwitch twitch;
  std::shared_ptr<platform::MemorySecretStore> keychain = std::make_shared<platform::MemorySecretStore>();
  AdsContext ctx{.ads_refresh = std::make_shared<RefreshGate>()};
  std::shared_ptr<AdState> state = std::make_shared<AdState>();
  std::atomic<std::uint64_t> unix_time{1'700'000'000};
  mutable std::mutex mu;
  std::vector<Fired> fired;
};

}  // namespace wavelark::twitch::eventsub

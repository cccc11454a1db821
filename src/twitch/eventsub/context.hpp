#pragma once
// What the ad-break machinery (the EventSub connection, the ad-schedule poller and the ad triggers) reaches
// the outside world through, the small state one start of the bot shares between them, and the watcher
// of the bot's stop signal that their waits use.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "core/stop_signal.hpp"
#include "net/refresh_gate.hpp"
#include "net/ws_client.hpp"
#include "twitch/auth_context.hpp"
#include "twitch/endpoints.hpp"

namespace wavelark::twitch::eventsub {

using SteadyClock = std::chrono::steady_clock;

// How long one of Twitch's seconds lasts here. Every period of the machinery (keepalive deadlines,
// retry delays, poll intervals, ad durations) is counted in these seconds, so tests can run a
// 60-second retry in a fraction of a second. Conversions saturate: a period of 2^64-1 seconds is a
// wait that never ends, not one that wraps around into the past.
struct Pace {
  std::chrono::nanoseconds second = std::chrono::seconds(1);

  SteadyClock::duration span(std::uint64_t seconds) const;
  SteadyClock::time_point after(SteadyClock::time_point from, std::uint64_t seconds) const;
};

class StopWatch;

// Wakes whoever waits on it, each time it is rung. Thread-safe.
class Bell {
 public:
  Bell();
  void ring();
  // `wake` is called (from the ringing thread) on every ring until the returned subscription is dropped.
  [[nodiscard]] std::shared_ptr<void> subscribe(std::function<void()> wake);

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

// A steady clock that is moved by hand (tests): the machinery reads its deadlines off it and wakes on its
// moves instead of on real timers, so no deadline depends on how fast the machine runs.
class DrivenClock {
 public:
  virtual ~DrivenClock() = default;
  virtual SteadyClock::time_point now() const = 0;
  virtual Bell& moved() = 0;  // rung after every move
};

// The ad machinery's entries in the activity feed, for one start of the bot: an entry that says what the
// last one said is left out, so a connection that fails again and again the same way tells it once.
class AdsNotes {
 public:
  void push(const core::App& app, std::string_view detail, std::string_view path);

 private:
  std::mutex mu_;
  std::string last_;
};

using ConnectFn = std::function<boost::asio::awaitable<Result<std::shared_ptr<net::WsClient>>>(std::string url)>;
// Runs the automations of one trigger ("ad_start", "ad_end") with who, to completion.
using FireFn = std::function<boost::asio::awaitable<void>(core::App& app, std::string trigger, std::string who)>;

struct AdsContext {
  AuthContext auth;                                     // HTTPS client, keychain, OAuth and Helix addresses
  std::string eventsub_url = Endpoints{}.eventsub_url;  // where every new connection goes
  Pace pace;
  std::function<std::uint64_t()> unix_now;  // empty: the system clock in whole seconds (0 before 1970)
  ConnectFn connect;                        // empty: net::connect_wss
  FireFn fire;                              // empty: no automation runs
  // The streamer's refresh token is single-use: everything that finds the ads token expired at the same
  // moment shares one refresh, through the application's gate (App::ads_refresh_gate). Without a gate the
  // streamer's token is not refreshed and the bot's token serves instead.
  std::shared_ptr<RefreshGate> ads_refresh;
  // Where the activity entries of one start go; empty: every entry is pushed.
  std::shared_ptr<AdsNotes> notes;
  // The supervisor's pause of that many Twitch seconds between connections, true when stopped meanwhile;
  // empty: pause.
  std::function<boost::asio::awaitable<bool>(StopWatch& stop, std::uint64_t seconds)> retry_wait;
  // The clock of every deadline and pause (connections, the poller, the supervisor); empty: the machine's
  // steady clock and real timers.
  std::shared_ptr<DrivenClock> clock;

  std::uint64_t now_unix() const;
  SteadyClock::time_point now_steady() const;
  // Waits that many Twitch seconds on the context's clock, until the watcher says stop or until `bell`
  // rings, whichever comes first; true when stopped.
  boost::asio::awaitable<bool> pause(StopWatch& stop, std::uint64_t seconds, Bell* bell = nullptr) const;
};

// The EventSub message ids seen lately. Twitch delivers a notification at least once, so the same one may
// come again, on the same connection or on a later one; an id counts once for kKeepSecs (a notification
// older than that is dropped for its age anyway). At most kMaxIds are kept; an id longer than kMaxIdBytes is
// not one of Twitch's and is not remembered.
class SeenMessages {
 public:
  static constexpr std::uint64_t kKeepSecs = 600;
  static constexpr std::size_t kMaxIds = 4096;
  static constexpr std::size_t kMaxIdBytes = 256;

  // True unless `id` was offered less than kKeepSecs before `now_unix` (Unix seconds).
  bool first(const std::string& id, std::uint64_t now_unix);

 private:
  std::mutex mu_;
  std::deque<std::pair<std::string, std::uint64_t>> order_;  // oldest first
  std::unordered_set<std::string> ids_;
};

// Shared by the EventSub connections, the poller and the ad-end timers of one start of the bot.
struct AdState {
  std::atomic<std::uint64_t> ad_generation{0};  // +1 per accepted ad start and at the task's end
  std::atomic<std::uint64_t> last_ad_start{0};  // Unix seconds of the last accepted start
  std::atomic<bool> eventsub_listening{false};  // the ad-break subscription stands
  // This start of the bot has been told to stop: nothing of it may fire any more, whatever was in flight.
  std::atomic<bool> stopped{false};
  // The connection now running is subscribed and has delivered an EventSub message since: it works.
  std::atomic<bool> delivering{false};
  std::atomic<std::uint64_t> skipped_frames{0};  // unreadable frames left out, over every connection
  SeenMessages seen;
  // Rung when listening starts again after a gap, in which the socket may have missed a break: the
  // schedule poller reads at once.
  Bell listening_again;
};

// The bot's stop signal as one task sees it. The signal keeps every callback given to it until it fires,
// so a task that waits thousands of times registers once, here, and its waits subscribe to this watcher
// and leave it again.
class StopWatch {
 public:
  explicit StopWatch(core::StopReceiver rx);
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

  bool stopped() const;
  // `wake` is called (from any thread, at most once) when the signal turns to stop, unless the returned
  // subscription has been dropped first. When the signal already says stop, it is called at once.
  [[nodiscard]] std::shared_ptr<void> subscribe(std::function<void()> wake);

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

// Sets `adsListening` and `adsError` and emits "status-changed" for a task of one start of the bot: once
// that start has been replaced by a newer one (its stop signal says stop while the bot holds another),
// the status belongs to the newer start and nothing is changed.
void report_ads_status(core::App& app, const StopWatch& stop, bool listening, std::optional<std::string> error);

// An "Ad triggers" entry in the activity feed, through the start's notes when it has them.
void note_ad_triggers(const core::App& app, const AdsContext& ctx, std::string_view detail, std::string_view path);

}  // namespace wavelark::twitch::eventsub

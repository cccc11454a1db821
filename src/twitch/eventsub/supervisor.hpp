#pragma once
// The ad-break task of a running bot: keeps an EventSub connection alive (5 seconds between attempts,
// 60 when the failure is about the ads permission, longer while connections keep failing quickly), runs
// the ad-schedule poller as a backup detector, and shows the state as `adsListening` / `adsError` in the
// live status.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "core/stop_signal.hpp"
#include "twitch/eventsub/context.hpp"

namespace wavelark::twitch::eventsub {

// The whole body of the ad-break task; returns once the stop signal says stop (or its sender is gone).
boost::asio::awaitable<void> run_eventsub_loop(core::App& app, AdsContext ctx, std::string client_id,
                                               std::string channel, core::StopReceiver stop);

// Reads the channel's ad schedule every 15 seconds, and at once when listening starts again after a gap,
// and reports a changed last-ad time: at once while the EventSub connection is not listening or after a
// gap, otherwise when no notification of it has come 5 seconds later (a break counts once, whoever saw it
// first). A break already in the schedule at the first read is never reported.
boost::asio::awaitable<void> run_ad_schedule_poller(core::App& app, AdsContext ctx, std::string client_id,
                                                    std::string channel, core::StopReceiver stop,
                                                    std::shared_ptr<AdState> state);

// The last ad's start (as Twitch wrote it) and the ad duration in seconds (at least 1).
struct LastAd {
  std::string started;
  std::uint64_t duration_seconds = 60;
};

// One read of the schedule: none when it shows no ad yet ("", "0", 0 or a value of another type).
boost::asio::awaitable<Result<std::optional<LastAd>>> fetch_last_ad_at(AdsContext ctx, std::string client_id,
                                                                       std::string token, std::string broadcaster_id);

// The pause after a failed connection: 60 seconds when the text speaks of the ads permission, else 5.
std::uint64_t retry_delay_secs(std::string_view error);

// The pauses between connections. The first failure waits retry_delay_secs; each further failure of a
// connection that did not last doubles the pause, up to kMaxSecs, so a server that closes right after its
// welcome is not asked (and subscribed to) every few seconds for ever. A connection that lasted (it was
// subscribed and delivered messages, or stood kLastedSecs) starts the count again.
class RetryBackoff {
 public:
  static constexpr std::uint64_t kMaxSecs = 300;
  // A connection that stood this long was working, whatever ended it.
  static constexpr std::uint64_t kLastedSecs = 120;

  std::uint64_t next(std::string_view error, bool lasted);

 private:
  unsigned quick_failures_ = 0;
};

}  // namespace wavelark::twitch::eventsub

#include "twitch/eventsub/supervisor.hpp"
#include "twitch/helix.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "twitch/eventsub/ads_token.hpp"
#include "twitch/eventsub/frames.hpp"
#include "twitch/eventsub/session.hpp"
#include "twitch/eventsub/triggers.hpp"

namespace wavelark::twitch::eventsub {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kPollSecs = 15;
// How long a break that the schedule shows while the socket listens may wait for its notification before
// the poller fires it itself (the shared guard drops whichever of the two comes second).
constexpr std::uint64_t kNotificationGraceSecs = 5;

}  // namespace

std::uint64_t retry_delay_secs(std::string_view error) {
  for (std::string_view word : {"channel:read:ads", "Authorize", "streamer"})
    if (error.find(word) != std::string_view::npos) return 60;
  return 5;
}

std::uint64_t RetryBackoff::next(std::string_view error, bool lasted) {
  if (lasted) quick_failures_ = 0;
  std::uint64_t delay = retry_delay_secs(error);
  for (unsigned i = 0; i < quick_failures_ && delay < kMaxSecs; ++i) delay *= 2;
  if (quick_failures_ < 64) ++quick_failures_;
  return std::min(delay, kMaxSecs);
}

asio::awaitable<void> run_eventsub_loop(core::App& app, AdsContext ctx, std::string client_id, std::string channel,
                                        core::StopReceiver stop) {
  auto state = std::make_shared<AdState>();
  StopWatch watch(stop);
  // Set the moment the stop comes, so that a schedule read or an automation that was in flight then does
  // not report a break of a bot that is no longer running.
  const auto mark_stopped = watch.subscribe([state] { state->stopped.store(true); });
  if (!ctx.notes) ctx.notes = std::make_shared<AdsNotes>();
  RetryBackoff backoff;
  try {
    auto poller = [&app, ctx, client_id, channel, stop, state]() -> asio::awaitable<void> {
      co_await run_ad_schedule_poller(app, ctx, client_id, channel, stop, state);
    };
    asio::co_spawn(co_await asio::this_coro::executor, poller, asio::detached);

    while (!watch.stopped()) {
      report_ads_status(app, watch, false, std::nullopt);
      const auto began = ctx.now_steady();
      state->delivering.store(false);
      auto ended = co_await run_session(app, ctx, client_id, channel, ctx.eventsub_url, watch, state);
      if (ended) break;
      std::cerr << "EventSub: " << ended.error() << '\n';
      state->eventsub_listening.exchange(false);
      report_ads_status(app, watch, false, ended.error());
      // A connection that was subscribed and delivered worked, however soon it ended: the pauses start over.
      const bool lasted =
          state->delivering.load() || ctx.now_steady() - began >= ctx.pace.span(RetryBackoff::kLastedSecs);
      const std::uint64_t delay = backoff.next(ended.error(), lasted);
      if (ctx.retry_wait) {
        if (co_await ctx.retry_wait(watch, delay)) break;
      } else if (co_await ctx.pause(watch, delay)) {
        break;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "EventSub: " << e.what() << '\n';
  }
  state->eventsub_listening.exchange(false);
  report_ads_status(app, watch, false, std::nullopt);
  // No ad-end timer of this start may fire any more.
  state->stopped.store(true);
  state->ad_generation.fetch_add(1);
}

asio::awaitable<void> run_ad_schedule_poller(core::App& app, AdsContext ctx, std::string client_id, std::string channel,
                                             core::StopReceiver stop, std::shared_ptr<AdState> state) {
  StopWatch watch(std::move(stop));
  std::optional<std::string> last_ad_at;
  bool first_read = false;
  // Listening started again since the last read: the socket may have missed a break in between.
  auto gap = std::make_shared<std::atomic<bool>>(false);
  const auto on_gap = state->listening_again.subscribe([gap] { gap->store(true); });
  // Every await may span the stop: what it brings back then belongs to a bot that is no longer running.
  auto over = [&] { return watch.stopped() || state->stopped.load(); };
  try {
    while (!over()) {
      const bool after_gap = gap->exchange(false);
      auto token = co_await resolve_ads_token(ctx, client_id, channel);
      if (over()) break;
      if (token) {
        auto read = co_await fetch_last_ad_at(ctx, client_id, token->access_token, token->broadcaster_user_id);
        if (over()) break;
        if (read && !*read) {
          first_read = true;
        } else if (read && !first_read) {
          last_ad_at = (*read)->started;
          first_read = true;
        } else if (read && last_ad_at != (*read)->started) {
          last_ad_at = (*read)->started;
          // A socket that listens without a gap has most likely told of this break already, or is about
          // to: give its notification a moment. Whichever comes second is dropped by the shared guard.
          if (state->eventsub_listening.load() && !after_gap && co_await ctx.pause(watch, kNotificationGraceSecs))
            break;
          if (over()) break;
          std::optional<std::string> who;
          if (auto st = app.state()) who = st->status.lock()->channel;
          co_await fire_ad_start(app, ctx, state, who.value_or(channel),
                                 std::max<std::uint64_t>((*read)->duration_seconds, 1), "ad schedule");
        }
      }
      // Listening that started again while this poll ran is read for at once.
      if (gap->load()) continue;
      if (co_await ctx.pause(watch, kPollSecs, &state->listening_again)) break;
    }
  } catch (const std::exception& e) {
    std::cerr << "EventSub: ad schedule: " << e.what() << '\n';
  }
}

asio::awaitable<Result<std::optional<LastAd>>> fetch_last_ad_at(AdsContext ctx, std::string client_id,
                                                                std::string token, std::string broadcaster_id) {
  auto request = helix::ads_schedule({ctx.auth.endpoints.helix_url, client_id, token}, broadcaster_id);
  auto response = co_await ctx.auth.http->send(std::move(request));
  if (!response) co_return fail(response.error());
  if (!response->ok()) co_return fail("ad schedule answered " + std::to_string(response->status));
  auto body = parse_json(response->body);
  if (!body) co_return fail(body.error());
  if (!body->is_object() || !body->contains("data") || !(*body)["data"].is_array() || (*body)["data"].empty())
    co_return fail("ad schedule without data");
  const auto& first = (*body)["data"][0];
  if (!first.is_object() || !first.contains("last_ad_at")) co_return fail("ad schedule without last_ad_at");

  const auto& at = first["last_ad_at"];
  std::string started;
  if (at.is_string())
    started = at.get<std::string>();
  else if (at.is_number())
    started = at.dump();
  if (started.empty() || started == "0") co_return std::nullopt;

  std::uint64_t duration = 60;
  if (auto it = first.find("duration"); it != first.end())
    if (auto d = json_u64(*it)) duration = *d == 0 ? 1 : *d;
  co_return LastAd{std::move(started), duration};
}

}  // namespace wavelark::twitch::eventsub

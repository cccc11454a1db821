/*
 * Turns detected ad breaks into automation runs: ad_start at once and ad_end after the break's
 * duration. Notifications enter through handle_ad_break_begin, which digs duration and channel
 * name out of the JSON; the schedule poller calls fire_ad_start directly, and both paths meet
 * there. The shared AdState holds the stop flag, the last start time that filters repeats, and the
 * generation number that lets a newer break or the end of the task silence older ad_end timers.
 * Also here are the helpers that recognise an ad-break frame, publish the listening state and read
 * loosely typed JSON numbers.
 */
#include "twitch/eventsub/triggers.hpp"

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/text.hpp"
#include "core/activity.hpp"
#include "core/status.hpp"

namespace wavelark::twitch::eventsub {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kRepeatWindowSecs = 90;
constexpr std::uint64_t kDefaultDurationSecs = 60;

asio::awaitable<void> fire(core::App& app, const AdsContext& ctx, std::string trigger, std::string who) {
  if (!ctx.fire) co_return;
  // The copy lives in this coroutine's frame, so the callable outlasts the co_await whatever
  // happens to ctx.fire meanwhile.
  auto run = ctx.fire;
  co_await run(app, std::move(trigger), std::move(who));
}

asio::awaitable<void> ad_end_timer(core::App& app, AdsContext ctx, std::shared_ptr<AdState> state, std::string who,
                                   std::uint64_t duration_seconds, std::uint64_t generation) {
  // The timer is spawned detached, which discards exceptions, so a failure has to be logged here
  // or it would vanish.
  try {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(ctx.pace.after(SteadyClock::now(), duration_seconds));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Both values may have changed during the wait. If break 1 started generation 1 and break 2
    // has since raised the counter to 2, timer 1 leaves quietly and only timer 2 may announce the
    // end.
    if (state->stopped.load() || state->ad_generation.load() != generation) co_return;
    activity::push(app, "automation", "Ad break", "Ended — running ad_end automations", "/automations");
    co_await fire(app, ctx, "ad_end", std::move(who));
  } catch (const std::exception& e) {
    std::cerr << "EventSub: ad end: " << e.what() << '\n';
  }
}

std::optional<std::string> non_empty_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

asio::awaitable<void> fire_ad_start(core::App& app, AdsContext ctx, std::shared_ptr<AdState> state, std::string who,
                                    std::uint64_t duration_seconds, std::string source) {
  if (state->stopped.load()) co_return;
  const std::uint64_t now = ctx.now_unix();
  // One compare-and-swap decides, so the connection and the poller reporting the same break at the same
  // moment cannot both get through.
  std::uint64_t last = state->last_ad_start.load();
  for (;;) {
    // A clock that stepped backwards gives 0 instead of wrapping to a huge number, so the report
    // counts as a repeat. A stored 0 means no break yet. With last at 1000, a report at 1089 is
    // dropped and one at 1090 passes.
    const std::uint64_t since = now > last ? now - last : 0;
    if (last != 0 && since < kRepeatWindowSecs) co_return;
    // A failed exchange reloads last, so the loser of a race goes round again, sees the winner's
    // time and returns as a repeat.
    if (state->last_ad_start.compare_exchange_weak(last, now)) break;
  }

  activity::push(app, "automation", "Ad break",
                 fmt::format("Started ({}s via {}) — running ad_start automations", duration_seconds, source),
                 "/automations");
  co_await fire(app, ctx, "ad_start", who);
  // fetch_add returns the old value, hence the + 1. Raising the counter also retires the timer of
  // an earlier break.
  const std::uint64_t generation = state->ad_generation.fetch_add(1) + 1;
  // The bot stopped while the ad_start automations ran: no ad_end follows.
  if (state->stopped.load()) co_return;

  auto timer = [&app, ctx, state, who = std::move(who), duration_seconds, generation]() -> asio::awaitable<void> {
    co_await ad_end_timer(app, ctx, state, who, duration_seconds, generation);
  };
  // The callable itself is passed, not timer(), because co_spawn then keeps the lambda and its
  // captures alive until the coroutine ends.
  asio::co_spawn(co_await asio::this_coro::executor, timer, asio::detached);
}

asio::awaitable<void> handle_ad_break_begin(core::App& app, AdsContext ctx, std::shared_ptr<AdState> state,
                                            nlohmann::json payload, std::string source) {
  // Points into payload, which this coroutine owns by value, so it stays valid until the last read
  // below.
  const nlohmann::json* event = nullptr;
  if (payload.is_object()) {
    if (auto it = payload.find("event"); it != payload.end() && it->is_object())
      event = &*it;
    else if (payload.contains("duration_seconds"))
      event = &payload;
  }
  if (!event) {
    // The frame may be up to a megabyte; the start of it says enough.
    std::string shown = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (shown.size() > 2000) shown = shown.substr(0, 2000) + "…";
    std::cerr << "EventSub ad_break: notification missing event field: " << shown << '\n';
    activity::push(app, "automation", "Ad triggers", "Received an ad event with no payload — ignored.", "/automations");
    co_return;
  }

  std::uint64_t duration = kDefaultDurationSecs;
  // A missing or unreadable duration keeps the 60 second default, while 0 or a negative number
  // becomes 1.
  if (auto it = event->find("duration_seconds"); it != event->end())
    if (auto d = json_u64(*it)) duration = *d == 0 ? 1 : *d;

  std::string who;
  if (auto name = non_empty_text(*event, "broadcaster_user_name")) {
    who = std::move(*name);
  } else if (auto login = non_empty_text(*event, "broadcaster_user_login")) {
    who = std::move(*login);
  } else {
    std::optional<std::string> channel;
    if (auto st = app.state()) channel = st->status.lock()->channel;
    who = channel ? std::move(*channel) : "channel";
  }
  co_await fire_ad_start(app, std::move(ctx), std::move(state), std::move(who), duration, std::move(source));
}

bool is_ad_break_notification(const WsEnvelope& frame) {
  if (frame.metadata.subscription_type == kAdBreakBegin) return true;
  // The metadata did not name the type, so the subscription object in the payload is consulted,
  // each level checked before it is read.
  const auto& payload = frame.payload.value;
  if (!payload.is_object()) return false;
  auto sub = payload.find("subscription");
  if (sub == payload.end() || !sub->is_object()) return false;
  auto type = sub->find("type");
  return type != sub->end() && type->is_string() && type->get<std::string>() == kAdBreakBegin;
}

void set_ads_runtime(const core::App& app, bool listening, std::optional<std::string> error) {
  auto state = app.state();
  if (!state) return;
  {
    auto status = state->status.lock();
    status->ads_listening = listening;
    status->ads_error = std::move(error);
  }
  // The lock is taken afresh, so what is emitted is the status as it stands now, including any
  // change another writer made in between.
  auto status = state->status.lock();
  core::emit_status_changed(app, *status);
}

// Numbers are clamped into range, but text must be a plain decimal: -5 gives 0, whereas "-5",
// "60s" and a value too large for 64 bits give nothing. " +60 " gives 60.
std::optional<std::uint64_t> json_u64(const nlohmann::json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Has to come before the signed test, which is also true for unsigned values and would misread
  // those above the int64 maximum.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Written as a negation so that NaN lands here too.
    if (!(d > 0)) return 0;
    // This is 2^64. Converting a double that large to uint64 is undefined behaviour, so it is
    // capped first; 29.9 passes and truncates to 29.
    if (d >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(std::trunc(d));
  }
  if (value.is_string()) {
    std::string text = wavelark::text::trim(value.get<std::string>());
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace wavelark::twitch::eventsub

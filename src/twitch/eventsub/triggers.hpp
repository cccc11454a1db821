#pragma once
// Ad breaks become automation triggers: "ad_start" when a break begins and "ad_end" once its duration has
// passed. The EventSub connection and the ad-schedule poller both report breaks here; a break counts once
// within 90 seconds, whoever saw it first.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "twitch/eventsub/context.hpp"
#include "twitch/eventsub/frames.hpp"

namespace wavelark::twitch::eventsub {

inline constexpr std::string_view kAdBreakBegin = "channel.ad_break.begin";

// A break reported by either detector. Dropped when the last accepted start is less than 90 seconds
// old; otherwise: the activity line, "ad_start" (awaited), and a timer of its own that fires "ad_end"
// after `duration_seconds` unless a newer start or the end of the ad-break task came first.
boost::asio::awaitable<void> fire_ad_start(core::App& app, AdsContext ctx, std::shared_ptr<AdState> state,
                                           std::string who, std::uint64_t duration_seconds, std::string source);

// An EventSub ad-break notification's payload: its `event` (or the payload itself when it carries
// `duration_seconds` at the top), the duration (60 when unreadable, at least 1) and who (the broadcaster's
// name, else login, else the status channel, else "channel").
boost::asio::awaitable<void> handle_ad_break_begin(core::App& app, AdsContext ctx, std::shared_ptr<AdState> state,
                                                   nlohmann::json payload, std::string source);

// The frame is a channel.ad_break.begin notification (by its metadata, else by its payload's subscription).
bool is_ad_break_notification(const WsEnvelope& frame);

// Sets `adsListening` and `adsError` (none clears it) and emits "status-changed", every time.
void set_ads_runtime(const core::App& app, bool listening, std::optional<std::string> error);

// A count of seconds as Twitch may send it: a whole number, a fraction (truncated), a negative (0), a
// too large number (the largest value) or a decimal text ("+45", " 45 "). Anything else: none.
std::optional<std::uint64_t> json_u64(const nlohmann::json& value);

}  // namespace wavelark::twitch::eventsub

#pragma once
// The token that may read the channel's ad breaks (the streamer's ad authorisation when it is usable, else
// the bot's own), and the one EventSub subscription the bot needs, channel.ad_break.begin, made over Helix
// for one WebSocket session.
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "twitch/eventsub/context.hpp"

namespace wavelark::twitch::eventsub {

inline constexpr std::string_view kAdsScope = "channel:read:ads";

struct AdsToken {
  std::string access_token;
  std::string broadcaster_user_id;  // the token owner's id, which is the channel's once the checks passed
};

// The failure of one create request: Twitch's 409 (with the conflicting subscription's id, possibly
// empty) or anything else (a text).
struct CreateSubError {
  enum class Kind { conflict, other } kind = Kind::other;
  std::string text;           // conflict: the id; other: the message
  std::string shown() const;  // "conflict id=…" or the message
};

// The streamer's ad token (refreshed and stored again when expired) when it validates; else the bot's.
// The chosen token must belong to `channel` (ASCII case ignored) and carry channel:read:ads.
boost::asio::awaitable<Result<AdsToken>> resolve_ads_token(AdsContext ctx, std::string client_id, std::string channel);

// The subscription body: keys in alphabetical order at every level, version as a text.
std::string ad_subscription_body(std::string_view broadcaster_user_id, std::string_view session_id);

boost::asio::awaitable<std::expected<void, CreateSubError>> create_ad_subscription(
    AdsContext ctx, std::string client_id, std::string token, std::string broadcaster_user_id, std::string session_id);
// Nothing is sent for an empty id; the outcome is not examined.
boost::asio::awaitable<void> delete_subscription(AdsContext ctx, std::string client_id, std::string token,
                                                 std::string subscription_id);
// Deletes the broadcaster's ad subscriptions that belong to other sessions.
boost::asio::awaitable<void> delete_stale_ad_subscriptions(AdsContext ctx, std::string client_id, std::string token,
                                                           std::string broadcaster_user_id, std::string session_id);
// Creates the subscription, clearing a conflict once; writes one activity entry either way.
boost::asio::awaitable<Status> subscribe_ad_break(core::App& app, AdsContext ctx, std::string client_id,
                                                  std::string token, std::string broadcaster_user_id,
                                                  std::string session_id);

}  // namespace wavelark::twitch::eventsub

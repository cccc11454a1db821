#pragma once
// One EventSub WebSocket connection for the bot's channel: resolves the ads token, opens the socket,
// subscribes to ad breaks once Twitch has named the session, keeps the keepalive deadline, hands ad-break
// notifications to the triggers (each message id once, none older than ten minutes) and follows Twitch's
// reconnect message to a new socket without subscribing again and without losing what the old one held.
// An unreadable frame is counted and left out; the connection goes on.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "twitch/eventsub/context.hpp"

namespace wavelark::twitch::eventsub {

inline constexpr std::string_view kKeepaliveTimeout = "EventSub keepalive timeout — reconnecting";
// The status, the activity entry and the connection's end when Twitch revokes the ad-break subscription:
// the supervisor subscribes again after its usual pause.
inline constexpr std::string_view kRevokedStatus =
    "Twitch revoked the ad-break subscription — subscribing again in a few seconds.";

// Completes with nothing when the stop signal ended the connection, otherwise with one error text.
boost::asio::awaitable<Status> run_session(core::App& app, AdsContext ctx, std::string client_id, std::string channel,
                                           std::string url, StopWatch& stop, std::shared_ptr<AdState> state);

// Seconds without an EventSub message (welcome, keepalive, notification, reconnect, revocation) after
// which the connection counts as dead: twice the keepalive, at least 20. WebSocket pings do not count: a
// server may keep the socket open while the session delivers nothing.
std::uint64_t keepalive_deadline_secs(std::uint64_t keepalive_secs);

// The end of a connection that the server closed, its close code in words:
// "ws closed by server: network error (4006)".
std::string closed_by_server_text(int close_code);

// Whether a reconnect message may move the connection to `reconnect_url`: wss:// on the host of the
// configured endpoint, or, with Twitch's own endpoint configured, on a host under twitch.tv.
bool reconnect_allowed(std::string_view reconnect_url, std::string_view configured_url);

}  // namespace wavelark::twitch::eventsub

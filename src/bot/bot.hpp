#pragma once
// Bringing the bot up and taking it down. A start loads the bot token, gives the bot a fresh stop signal
// and outgoing chat queue (their senders live in AppState), starts the bot's tasks and reports
// "status-changed". A lost chat connection is opened again by the bot itself, with the lines that wait.
// When the chat ends for good, the bot's other tasks (ad breaks) end with it.
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bot/chat_loop.hpp"
#include "common/result.hpp"
#include "core/app.hpp"
#include "twitch/auth_context.hpp"
#include "twitch/eventsub/context.hpp"

namespace wavelark::bot {

inline constexpr std::string_view kConnectFirst = "Connect Twitch and set a channel first.";
inline constexpr std::string_view kStartStopped = "The bot was stopped before it was connected.";

// What a start reaches Twitch through.
struct BotContext {
  twitch::AuthContext auth;
  chat::ChatOptions chat;
  // The ad-break task's; a start gives it the `auth` above, so the bot token keeps one refresh gate.
  twitch::eventsub::AdsContext ads;
  // Starts a start's ad-break task; empty: eventsub::run_eventsub_loop on the runtime.
  std::function<void(core::App&, twitch::eventsub::AdsContext, std::string client_id, std::string channel,
                     core::StopReceiver)>
      start_ad_break_task;
};

// The application's: the sign-in pieces of its Twitch context and the chat server of its endpoints.
Result<BotContext> default_bot_context(const core::App& app);

// Succeeds at once, doing nothing, while a bot runs or is starting. Otherwise reads client_id, channel
// and bot_login, loads the bot token and starts the bot; the error text (missing settings, an invalid
// name, the token's) goes back unchanged, leaves the bot stopped and is the status's lastError
// ("status-changed"). A token Twitch could not renew just now does not stop the start: the bot runs,
// reconnecting, and asks again. A stop while the token loads wins: the start then ends with
// kStartStopped. Later failures of the connection arrive as "bot-error" and the status; so does the end
// of the session, which the start learns from the refresh gate of its context (whichever task met it):
// the bot and all its tasks stop.
boost::asio::awaitable<Status> start_bot_connection(core::App& app);
boost::asio::awaitable<Status> start_bot_connection(core::App& app, BotContext ctx);

// Stops the running bot (if any), forgets its queue, marks it stopped and emits "status-changed".
// Never waits, never fails.
void control_disconnect_bot(core::App& app);

}  // namespace wavelark::bot

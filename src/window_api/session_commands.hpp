#pragma once
// The commands around the bot's account and voice: the two device-code sign-ins, the app-name check,
// saying a line in chat, signing out, and the update check.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "db/views.hpp"
#include "twitch/name_check.hpp"
#include "updates/update_check.hpp"

namespace wavelark::window_api {

// Asks Twitch for a device code for the bot account and starts the background sign-in that waits for the
// user's approval ("auth-success" / "auth-error" follow). Answers at once with the code to show.
boost::asio::awaitable<Result<models::DeviceCodeResponse>> start_device_login(core::AppState& state, core::App& app,
                                                                              std::vector<std::string> scopes);
// The same for the streamer's ad permission (scope channel:read:ads), checked later against the channel.
boost::asio::awaitable<Result<models::DeviceCodeResponse>> start_streamer_ads_login(core::AppState& state,
                                                                                    core::App& app);
// Cancels the sign-ins under way (the bot's and the streamer's ad one): they poll no more, a grant that
// comes later is dropped, and no event follows. Never fails.
Status cancel_device_login(core::App& app);
boost::asio::awaitable<Result<twitch::auth::NameCheckResult>> check_app_name(core::App& app, std::string name);

// Queues one trimmed line for the running bot and logs it in the activity feed.
Status send_chat(core::AppState& state, core::App& app, const std::string& message);

// Starts the bot (nothing to do while it runs or starts). A bot that runs as another login or in another
// channel than the settings now name is stopped first and started again as the stored account.
boost::asio::awaitable<Status> connect_bot(core::App& app);

// Sends stop to the running bot's tasks (if any) and forgets its stop signal. The chat queue's sender
// stays: a line queued after the chat task ended fails with "channel closed".
void stop_bot(core::AppState& state);

// Deletes the keychain tokens and stops the bot; the settings stay. Never fails.
Status logout(core::AppState& state, core::App& app);

// Back to the first run: bot stopped, giveaway closed, media files, tokens and every table gone, the
// control API switched off with its token forgotten; then "status-changed" and "app-reset".
Status reset_app(core::AppState& state, core::App& app);

boost::asio::awaitable<Result<updates::UpdateCheck>> check_for_update(core::AppState& state);
Status dismiss_update(core::AppState& state, const std::string& version);

// "Add your Twitch Client ID in Settings first (from dev.twitch.tv)."
extern const std::string kClientIdMissing;

}  // namespace wavelark::window_api

#pragma once
// The two background sign-ins that follow a device code: the bot account's and the streamer's ad
// authorisation. Each polls until the user approves, Twitch refuses or the code expires, stores the tokens
// and reports exactly one event to the front end, unless the streamer cancelled it: then it stops polling,
// drops a grant that comes later and reports nothing. A new sign-in does not replace a running one.
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "twitch/auth_context.hpp"

namespace wavelark::twitch {

// The mismatch text of the ad authorisation: the authorising login, then the expected channel.
std::string ads_channel_mismatch(std::string_view login, std::string_view channel);

// Bot sign-in: bot keychain entries; settings `bot_login`, `channel` (when `account_mode` is "streamer"
// or unset or unreadable) and `bot_user_id`; then "auth-success" with the TwitchUser (or {"ok":true}
// when the account could not be read) or "auth-error" with the error text.
// `cancelled` (empty: never) is asked while polling and once more before the tokens are stored.
boost::asio::awaitable<void> device_login(core::App& app, AuthContext ctx, std::string client_id,
                                          std::string device_code, std::uint64_t interval_secs,
                                          std::uint64_t expires_in_secs = 0, std::function<bool()> cancelled = {});

// Ad authorisation: accepted only when the authorising account is `channel` (ASCII case ignored); ad
// keychain entries; "ads-auth-success" with the TwitchUser or "ads-auth-error" with the error text.
boost::asio::awaitable<void> ads_login(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                                       std::uint64_t interval_secs, std::string channel,
                                       std::uint64_t expires_in_secs = 0, std::function<bool()> cancelled = {});

// Start the above detached on the application's runtime and return at once; cancel_sign_ins cancels them.
void device_login_task(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                       std::uint64_t interval_secs, std::uint64_t expires_in_secs = 0);
void ads_login_task(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                    std::uint64_t interval_secs, std::string channel, std::uint64_t expires_in_secs = 0);

// Cancels every sign-in task of the application started before this call (the bot's and the ad one).
void cancel_sign_ins(core::App& app);

}  // namespace wavelark::twitch

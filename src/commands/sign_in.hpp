#pragma once
// The bot account's device sign-in as a command. It reaches Twitch through the context attached to the
// application.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app.hpp"
#include "common/result.hpp"
#include "db/views.hpp"

namespace wavelark::commands {

inline constexpr std::string_view kAddClientIdFirst =
    "Add your Twitch Client ID in Settings first (get one at https://dev.twitch.tv/console).";

// Asks Twitch for a device code with the stored Client ID and `scopes`, starts the background poll that
// ends in "auth-success" or "auth-error", and answers the code to show (never the device code itself).
boost::asio::awaitable<Result<models::DeviceCodeResponse>> start_device_login(app::App& app, app::AppState& state,
                                                                           std::vector<std::string> scopes);

}  // namespace wavelark::commands

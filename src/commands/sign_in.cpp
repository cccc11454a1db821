/*
 * Starts a device sign-in: it reads the stored Client ID, requests a device code, hands that code
 * to the login task and returns what the user must see. Each step depends on the one before, so a
 * failure ends the command before the login task starts.
 */
#include "commands/sign_in.hpp"

#include "db/connection.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "twitch/device_login.hpp"

namespace wavelark::commands {

boost::asio::awaitable<Result<models::DeviceCodeResponse>> start_device_login(app::App& app, app::AppState& state,
                                                                           std::vector<std::string> scopes) {
  std::string client_id;
  {
    // This block releases the database lock before the co_await below, so it is not held while the
    // request is pending.
    auto db = state.db.lock();
    auto stored = db::get_setting(*db, "client_id");
    if (!stored) co_return fail(stored.error());
    if (*stored) client_id = **stored;
  }
  // A setting that is absent and one stored as empty text both end here.
  if (client_id.empty()) co_return fail(std::string(kAddClientIdFirst));
  auto ctx = twitch::context(app);
  if (!ctx) co_return fail(ctx.error());
  auto start = co_await twitch::auth::request_device_code(ctx->auth, client_id, std::move(scopes));
  if (!start) co_return fail(start.error());
  twitch::device_login_task(app, ctx->auth, client_id, start->device_code, start->interval);
  co_return models::DeviceCodeResponse{
      .device_code = {},
      .user_code = start->user_code,
      .verification_uri = start->verification_uri,
      .interval = start->interval,
      .expires_in = start->expires_in,
  };
}

}  // namespace wavelark::commands

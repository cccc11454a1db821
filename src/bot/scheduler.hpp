#pragma once
// The five-second background task: auto-draw of ended giveaways, due timers, and the live check.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "core/app.hpp"
#include "net/http_client.hpp"
#include "twitch/auth_context.hpp"

namespace wavelark::bot {

// What the scheduler reaches the outside world through. Tests give a clock of their own and drive passes
// one by one; the application gives the real ones.
struct SchedulerContext {
  // The current UTC time.
  std::function<clock::TimePoint()> now = [] { return std::chrono::system_clock::now(); };
  // A valid bot access token for the client id (validation and refresh are the loader's business).
  std::function<boost::asio::awaitable<Result<std::string>>(std::string client_id)> load_token;
  // Helix base URL without a trailing "/" ("https://api.twitch.tv/helix").
  std::string helix_url;
  std::shared_ptr<net::HttpClient> http;
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds period{5'000};
  // Told when Helix refused the token, so the loader validates afresh next time.
  std::function<void()> token_rejected;
  // The last failure logged for each step of a pass (see scheduler_pass).
  std::map<std::string, std::string> last_failure;
};

// A bot token loader over a Twitch context: a token Twitch accepted is used without asking again for
// `trust`, as long as the keychain still holds that token and Helix has not refused it since; otherwise
// auth::load_access_token validates it and refreshes through the context's shared refresh gate.
struct CachedTokenLoader {
  std::function<boost::asio::awaitable<Result<std::string>>(std::string client_id)> load;
  std::function<void()> rejected;
};
CachedTokenLoader cached_token_loader(std::function<Result<twitch::AuthContext>()> auth,
                                      std::chrono::steady_clock::duration trust);

// The application's context: the Helix base, the HTTPS client and, for the token loader, the keychain and
// refresh gate of the Twitch context attached to the App (twitch::context) that trusts a validated token for a few
// minutes and refreshes through the shared refresh gate.
SchedulerContext default_scheduler_context(const core::App& app);

// Starts run_scheduler with the default context on the application's runtime, detached.
void start_scheduler(core::App& app);

// One pass: auto-draw, timers, live check, in this order.
boost::asio::awaitable<void> scheduler_pass(const core::App& app, SchedulerContext& ctx);

// The auto-draw step alone.
void auto_draw(const core::App& app, SchedulerContext& ctx);
// Whether the open run has an end that has passed and no winners yet.
bool auto_draw_due(const core::App& app, SchedulerContext& ctx);
// The timer step alone.
void run_timers(const core::App& app, SchedulerContext& ctx);
// The live check: while connected, asks Helix whether the channel is live; a change sets `live`, emits
// "status-changed" and fires "stream_online" / "stream_offline". An answer that is not a 2xx JSON object
// with a `data` array leaves `live` as it is.
boost::asio::awaitable<void> check_live_status(const core::App& app, SchedulerContext& ctx);

// Never returns: a pass at once, then one on every period mark counted from the start (missed marks run
// back to back).
boost::asio::awaitable<void> run_scheduler(const core::App& app, SchedulerContext ctx);

}  // namespace wavelark::bot

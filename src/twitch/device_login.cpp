/*
 * Carries a sign-in from an issued device code to stored keychain tokens and a front-end event. A
 * starter function notes the app's current cancel count and spawns a detached coroutine, which
 * waits in poll_device_token for the grant and asks fetch_user whose it is. The bot flow stores
 * its tokens before that lookup, the ad flow only after it, once the account matches the channel.
 * The coroutines hold the app by reference, so it has to outlive them.
 */
#include "twitch/device_login.hpp"
#include "core/stored_settings.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/json/json_read.hpp"
#include "common/text.hpp"
#include "db/connection.hpp"
#include "twitch/auth.hpp"

namespace wavelark::twitch {

namespace asio = boost::asio;

namespace {

std::string json_string(std::string_view text) { return json_read::compact(nlohmann::ordered_json(std::string(text))); }

// The bot account becomes the settings that name it. Failed writes are skipped: the tokens are stored
// and the front end reloads the settings after the event anyway.
void write_bot_settings(core::App& app, const TwitchUser& user) {
  auto state = app.state();
  if (!state) return;
  // The lock covers all the reads and writes below and is let go on return, before device_login
  // emits its event.
  auto db = state->db.lock();
  (void)core::write(*db, core::settings::bot_login, user.login);
  if (core::read_or_missing(*db, core::settings::account_mode) == "streamer")
    (void)core::write(*db, core::settings::channel, user.login);
  (void)core::write(*db, core::settings::bot_user_id, user.id);
}

// The application's count of cancels: a sign-in started at count n is cancelled once the count moves on.
struct SignInCancels {
  std::atomic<std::uint64_t> count{0};
};

// Finds or creates the app's one counter. The mutex makes lookup and attach a single step: two
// first callers could otherwise get separate counters, and a cancel would miss the sign-in holding
// the other one.
std::shared_ptr<SignInCancels> cancels(core::App& app) {
  static std::mutex create;
  std::lock_guard lock(create);
  auto c = app.attached<SignInCancels>();
  if (!c) {
    c = std::make_shared<SignInCancels>();
    app.attach(c);
  }
  return c;
}

// Takes the count now and compares later. A sign-in started at 2 reads as cancelled once the count
// is 3, while one started after that cancel holds 3 and runs on. The lambda shares ownership of
// the counter.
std::function<bool()> cancel_check(core::App& app) {
  auto c = cancels(app);
  return [c, at = c->count.load()] { return c->count.load() != at; };
}

bool was_cancelled(const Result<auth::TokenResponse>& tokens) {
  return !tokens && tokens.error() == auth::kSignInCancelled;
}

void report_unexpected(const char* task, const char* what) {
  std::fprintf(stderr, "%s: unexpected failure: %s\n", task, what);
}

}  // namespace

std::string ads_channel_mismatch(std::string_view login, std::string_view channel) {
  return fmt::format("Authorized as “{}”, but channel is “{}”. Log into Twitch as the streamer and try again.", login,
                     channel);
}

asio::awaitable<void> device_login(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                                   std::uint64_t interval_secs, std::uint64_t expires_in_secs,
                                   std::function<bool()> cancelled) {
  try {
    auto tokens = co_await auth::poll_device_token(ctx, client_id, std::move(device_code), interval_secs,
                                                   expires_in_secs, cancelled);
    if (was_cancelled(tokens)) co_return;
    if (!tokens) {
      app.emit("auth-error", json_string(tokens.error()));
      co_return;
    }
    // Stored before the account is looked up: the grant works without a name, so a failed lookup
    // below still ends in auth-success, only with no settings written.
    if (auto stored = auth::store_tokens(*ctx.secrets, *tokens); !stored) {
      app.emit("auth-error", json_string(stored.error()));
      co_return;
    }
    auto user = co_await auth::fetch_user(ctx, client_id, tokens->access_token);
    if (!user) {
      app.emit("auth-success", R"({"ok":true})");
      co_return;
    }
    write_bot_settings(app, *user);
    app.emit("auth-success", to_json(*user));
  } catch (const std::exception& e) {
    // Asio drops an exception that leaves a detached coroutine, so without this handler the front
    // end would wait for an event that never comes.
    report_unexpected("device login", e.what());
    app.emit("auth-error", json_string(e.what()));
  }
}

asio::awaitable<void> ads_login(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                                std::uint64_t interval_secs, std::string channel, std::uint64_t expires_in_secs,
                                std::function<bool()> cancelled) {
  try {
    auto tokens = co_await auth::poll_device_token(ctx, client_id, std::move(device_code), interval_secs,
                                                   expires_in_secs, cancelled);
    if (was_cancelled(tokens)) co_return;
    if (!tokens) {
      app.emit("ads-auth-error", json_string(tokens.error()));
      co_return;
    }
    auto user = co_await auth::fetch_user(ctx, client_id, tokens->access_token);
    if (!user) {
      app.emit("ads-auth-error", json_string(user.error()));
      co_return;
    }
    // The lookup took time, and a cancel during it must still keep the tokens out of the keychain.
    // The function is tested first because calling an empty one throws.
    if (cancelled && cancelled()) co_return;
    // On a mismatch the new tokens are dropped with this coroutine, and the ad pair already in the
    // keychain stays as it was.
    if (!text::iequals_ascii(user->login, channel)) {
      app.emit("ads-auth-error", json_string(ads_channel_mismatch(user->login, channel)));
      co_return;
    }
    if (auto stored = auth::store_ads_tokens(*ctx.secrets, *tokens); !stored) {
      app.emit("ads-auth-error", json_string(stored.error()));
      co_return;
    }
    app.emit("ads-auth-success", to_json(*user));
  } catch (const std::exception& e) {
    report_unexpected("ads login", e.what());
    app.emit("ads-auth-error", json_string(e.what()));
  }
}

void device_login_task(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                       std::uint64_t interval_secs, std::uint64_t expires_in_secs) {
  // cancel_check runs here in the caller, not when the coroutine first runs, so a cancel right
  // after this call is already noticed.
  asio::co_spawn(app.runtime().io(),
                 device_login(app, std::move(ctx), std::move(client_id), std::move(device_code), interval_secs,
                              expires_in_secs, cancel_check(app)),
                 asio::detached);
}

void ads_login_task(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                    std::uint64_t interval_secs, std::string channel, std::uint64_t expires_in_secs) {
  asio::co_spawn(app.runtime().io(),
                 ads_login(app, std::move(ctx), std::move(client_id), std::move(device_code), interval_secs,
                           std::move(channel), expires_in_secs, cancel_check(app)),
                 asio::detached);
}

// Stops nothing itself: a running sign-in sees the changed count at its next check.
void cancel_sign_ins(core::App& app) { cancels(app)->count.fetch_add(1); }

}  // namespace wavelark::twitch

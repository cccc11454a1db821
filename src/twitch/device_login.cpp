#include "twitch/device_login.hpp"
#include "core/stored_settings.hpp"

#include <cstdio>
#include <exception>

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
  auto db = state->db.lock();
  (void)core::write(*db, core::settings::bot_login, user.login);
  if (core::read_or_missing(*db, core::settings::account_mode) == "streamer")
    (void)core::write(*db, core::settings::channel, user.login);
  (void)core::write(*db, core::settings::bot_user_id, user.id);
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
                                   std::uint64_t interval_secs) {
  try {
    auto tokens = co_await auth::poll_device_token(ctx, client_id, std::move(device_code), interval_secs);
    if (!tokens) {
      app.emit("auth-error", json_string(tokens.error()));
      co_return;
    }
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
    report_unexpected("device login", e.what());
    app.emit("auth-error", json_string(e.what()));
  }
}

asio::awaitable<void> ads_login(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                                std::uint64_t interval_secs, std::string channel) {
  try {
    auto tokens = co_await auth::poll_device_token(ctx, client_id, std::move(device_code), interval_secs);
    if (!tokens) {
      app.emit("ads-auth-error", json_string(tokens.error()));
      co_return;
    }
    auto user = co_await auth::fetch_user(ctx, client_id, tokens->access_token);
    if (!user) {
      app.emit("ads-auth-error", json_string(user.error()));
      co_return;
    }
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
                       std::uint64_t interval_secs) {
  asio::co_spawn(app.runtime().io(),
                 device_login(app, std::move(ctx), std::move(client_id), std::move(device_code), interval_secs),
                 asio::detached);
}

void ads_login_task(core::App& app, AuthContext ctx, std::string client_id, std::string device_code,
                    std::uint64_t interval_secs, std::string channel) {
  asio::co_spawn(
      app.runtime().io(),
      ads_login(app, std::move(ctx), std::move(client_id), std::move(device_code), interval_secs, std::move(channel)),
      asio::detached);
}

}  // namespace wavelark::twitch

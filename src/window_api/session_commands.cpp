/*
 * Turns the window's requests about sign-in, the running bot and the whole app into calls on the
 * database, Twitch and the shared AppState. Both sign-ins take the same path: stored client id,
 * device code from Twitch, a background task that waits for approval, and the code back to the
 * window. Settings are copied out under the database lock, and no lock is held across a co_await.
 * Logout and reset both clear the status flags before they signal the bot through stop_bot.
 */
#include "window_api/session_commands.hpp"
#include "core/stored_settings.hpp"

#include <filesystem>
#include <system_error>

#include "bot/bot.hpp"
#include "common/identity.hpp"
#include "common/text.hpp"
#include "core/activity.hpp"
#include "core/control_hub.hpp"
#include "db/storage.hpp"
#include "giveaway/giveaway.hpp"
#include "media/library.hpp"
#include "media/media_dir.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "twitch/device_login.hpp"

namespace wavelark::window_api {

const std::string kClientIdMissing = "Add your Twitch Client ID in Settings first (from dev.twitch.tv).";

namespace {

// Raises an interval of 0 to 1 and leaves 5 at 5. Both sign-ins hand this raised value to their
// background task, so the task is not given a zero wait between polls.
models::DeviceCodeResponse device_code_response(twitch::auth::DeviceStart start) {
  return models::DeviceCodeResponse{.device_code = std::move(start.device_code),
                                    .user_code = std::move(start.user_code),
                                    .verification_uri = std::move(start.verification_uri),
                                    .interval = std::max<std::uint64_t>(start.interval, 1),
                                    .expires_in = start.expires_in};
}

// The stored client id, untrimmed (blanks count as content): SQLite's text, or kClientIdMissing.
Result<std::string> client_id_setting(db::Connection& db) {
  auto id = core::read(db, core::settings::client_id);
  if (!id) return id;
  // An unset id becomes an error here, so a caller that gets a value can send it to Twitch without
  // a check of its own.
  if (id->empty()) return fail(kClientIdMissing);
  return id;
}

}  // namespace

boost::asio::awaitable<Result<models::DeviceCodeResponse>> start_device_login(core::AppState& state, core::App& app,
                                                                              std::vector<std::string> scopes) {
  // The lock lives only inside the lambda. Held across the co_await below, it would block other
  // database users for as long as Twitch takes to answer.
  Result<std::string> client_id = [&] {
    auto db = state.db.lock();
    return client_id_setting(*db);
  }();
  if (!client_id) co_return fail(client_id.error());
  auto twitch_ctx = twitch::context(app);
  if (!twitch_ctx) co_return fail(twitch_ctx.error());
  auto start = co_await twitch::auth::request_device_code(twitch_ctx->auth, *client_id, std::move(scopes));
  if (!start) co_return fail(start.error());
  auto answer = device_code_response(std::move(*start));
  // start has been moved from by now, so the task takes its values from answer, the raised
  // interval included.
  twitch::device_login_task(app, twitch_ctx->auth, *client_id, answer.device_code, answer.interval, answer.expires_in);
  co_return answer;
}

boost::asio::awaitable<Result<models::DeviceCodeResponse>> start_streamer_ads_login(core::AppState& state,
                                                                                    core::App& app) {
  std::string channel;
  Result<std::string> client_id = [&]() -> Result<std::string> {
    // Client id and channel are read under one lock, so no save can fall between the two reads.
    auto db = state.db.lock();
    auto id = client_id_setting(*db);
    if (!id) return id;
    auto ch = core::read(*db, core::settings::channel);
    if (!ch) return fail(ch.error());
    channel = std::move(*ch);
    return id;
  }();
  if (!client_id) co_return fail(client_id.error());
  // Checked after the client id, so when both are missing the user is told about the client id
  // first.
  if (channel.empty()) co_return fail("Set your channel (streamer username) first.");
  auto twitch_ctx = twitch::context(app);
  if (!twitch_ctx) co_return fail(twitch_ctx.error());
  std::vector<std::string> scopes{"channel:read:ads"};
  auto start = co_await twitch::auth::request_device_code(twitch_ctx->auth, *client_id, std::move(scopes));
  if (!start) co_return fail(start.error());
  auto answer = device_code_response(std::move(*start));
  // Twitch logins are lower case, so a channel typed as "MyChannel" goes along as "mychannel".
  twitch::ads_login_task(app, twitch_ctx->auth, *client_id, answer.device_code, answer.interval,
                         text::to_lower(channel), answer.expires_in);
  co_return answer;
}

Status cancel_device_login(core::App& app) {
  twitch::cancel_sign_ins(app);
  return {};
}

boost::asio::awaitable<Result<twitch::auth::NameCheckResult>> check_app_name(core::App& app, std::string name) {
  auto twitch_ctx = twitch::context(app);
  if (!twitch_ctx) co_return fail(twitch_ctx.error());
  co_return co_await twitch::auth::check_app_name_hint(twitch_ctx->auth, std::move(name));
}

Status send_chat(core::AppState& state, core::App& app, const std::string& message) {
  const std::string line = text::trim(message);
  if (line.empty()) return fail("Message is empty");
  // The lock is kept through the send, so the sender cannot be replaced between the null check and
  // its use.
  auto tx = state.chat_tx.lock();
  if (!*tx) return fail("Bot is not connected.");
  // A line the queue refuses returns here and leaves no entry in the activity feed.
  if (auto sent = (*tx)->send(core::ChatOutbound{line, core::ChatKind::own}); !sent) return sent;
  activity::push(app, "chat", "Bot message", line, "/");
  return {};
}

boost::asio::awaitable<Status> connect_bot(core::App& app) {
  if (auto state = app.state()) {
    std::string login, channel;
    {
      auto db = state->db.lock();
      login = core::read_or_missing(*db, core::settings::bot_login);
      channel = core::read_or_missing(*db, core::settings::channel);
    }
    // Without a login of its own the bot is expected to run as the channel: an empty login with
    // channel "mychan" is compared as "mychan" for both.
    if (login.empty()) login = channel;
    bool other_account = false;
    {
      auto status = state->status.lock();
      // Only a connected bot is compared; one that is still connecting is left alone. A login or
      // channel missing from the status counts as empty text.
      other_account =
          status->connected && (status->bot_login.value_or("") != login || status->channel.value_or("") != channel);
    }
    // A sign-in from Settings changed whom the bot is: the running bot still speaks as the old one.
    if (other_account) bot::control_disconnect_bot(app);
  }
  co_return co_await bot::start_bot_connection(app);
}

void stop_bot(core::AppState& state) {
  std::optional<core::StopSender> stop;
  {
    auto bot = state.bot.lock();
    // Moving out of an optional leaves it engaged, hence the reset: a second call finds no sender
    // and does nothing. The signal is sent after the lock is released, so a task it wakes does not
    // have to wait here for state.bot.
    stop = std::move(bot->stop_tx);
    bot->stop_tx.reset();
  }
  if (stop) stop->send(true);
}

Status logout(core::AppState& state, core::App& app) {
  // Each deletion is tried; a failing one does not keep the user signed in as far as the app is concerned.
  if (auto twitch_ctx = twitch::context(app)) (void)twitch::auth::clear_tokens(*twitch_ctx->auth.secrets);
  {
    auto status = state.status.lock();
    status->connected = false;
    status->connecting = false;
  }
  stop_bot(state);
  return {};
}

namespace {

// Removes the plain files of the media folder without descending into sub-folders. A symbolic link is
// removed itself and never followed, so nothing outside the folder is ever touched.
void empty_media_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error_code forms do not throw on file system errors: a missing or unreadable folder skips
  // the loop, and a failed step ends it.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Each entry has its own error code, so one file that cannot be removed does not end the walk.
    std::error_code entry_ec;
    // is_regular_file follows links, so the link test is needed to catch links to folders and
    // links whose target is gone.
    if (it->is_symlink(entry_ec) || it->is_regular_file(entry_ec)) std::filesystem::remove(it->path(), entry_ec);
  }
}

}  // namespace

Status reset_app(core::AppState& state, core::App& app) {
  {
    auto status = state.status.lock();
    status->connected = false;
    status->connecting = false;
    status->bot_login.reset();
    status->channel.reset();
    status->live = false;
    status->last_error.reset();
    status->chat_lines = 0;
  }
  stop_bot(state);
  {
    auto db = state.db.lock();
    (void)giveaway::stop_active(*db);
  }
  std::vector<models::MediaClip> clips;
  {
    auto db = state.db.lock();
    // The file names must be read before factory_reset empties the table. When the listing fails,
    // clips stays empty and the folder sweep below still removes the plain files.
    if (auto listed = db::list_media(*db)) clips = std::move(*listed);
  }
  // The records go before the files and the tokens: a reset that fails here leaves no clip naming a
  // deleted file and no settings of an account whose tokens are gone.
  {
    auto db = state.db.lock();
    // The one step whose failure ends the reset. By then the status is cleared and the bot
    // signalled, while media files, tokens and the control API are untouched.
    if (auto emptied = db::factory_reset(*db); !emptied) return emptied;
  }
  for (const auto& clip : clips) media::delete_file(clip.file_name);
  // Catches the plain files in the folder that no clip record names.
  empty_media_folder(media::media_dir());
  if (auto twitch_ctx = twitch::context(app)) (void)twitch::auth::clear_tokens(*twitch_ctx->auth.secrets);
  // The old token must not keep opening the control API of an app that was reset.
  if (state.control) state.control->reset();
  {
    auto status = state.status.lock();
    app.emit("status-changed", core::to_json(*status));
  }
  app.emit("app-reset", "null");
  return {};
}

boost::asio::awaitable<Result<updates::UpdateCheck>> check_for_update(core::AppState& state) {
  // A version that was never dismissed comes back as an empty optional and is passed on as empty
  // text; only a failed read ends the check.
  Result<std::optional<std::string>> dismissed = [&] {
    auto db = state.db.lock();
    return db::get_setting(*db, core::settings::update_dismissed_version.key);
  }();
  if (!dismissed) co_return fail(dismissed.error());
  auto url = updates::feed_url();
  if (!url) co_return fail("Could not check for updates: " + url.error());
  auto http = net::make_https_client(1024 * 1024);
  co_return co_await updates::fetch_latest(*http, *url, std::string(identity::kVersion), dismissed->value_or(""));
}

Status dismiss_update(core::AppState& state, const std::string& version) {
  auto db = state.db.lock();
  return updates::dismiss(*db, version);
}

}  // namespace wavelark::window_api

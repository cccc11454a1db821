#include "bot/bot.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/status.hpp"
#include "core/stored_settings.hpp"
#include "db/connection.hpp"
#include "engine/automations.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "twitch/eventsub/supervisor.hpp"

namespace wavelark::bot {

namespace asio = boost::asio;
using namespace wavelark::twitch;  // the bot is Twitch's client through and through

Result<BotContext> default_bot_context(const core::App& app) {
  auto twitch = context(app);
  if (!twitch) return fail(twitch.error());
  BotContext ctx{.auth = std::move(twitch->auth)};
  ctx.chat.host = twitch->endpoints.irc_host;
  ctx.chat.port = twitch->endpoints.irc_port;
  ctx.ads.eventsub_url = twitch->endpoints.eventsub_url;
  ctx.ads.ads_refresh = app.ads_refresh_gate();
  return ctx;
}

namespace {

// Lock order throughout: status, then bot, then chat_tx. A start's decisions (may it go on, may its
// task report) are taken under the status lock with the start generation read under the bot lock, so
// no other start or stop slips in between.

struct Settings {
  std::string client_id, channel, bot_login;
};

Result<Settings> read_settings(core::AppState& state) {
  auto db = state.db.lock();
  Settings s;
  for (auto [setting, out] : {std::pair{&core::settings::client_id, &s.client_id},
                              {&core::settings::channel, &s.channel}, {&core::settings::bot_login, &s.bot_login}}) {
    auto value = core::read(*db, *setting);
    if (!value) return fail(value.error());
    *out = std::move(*value);
  }
  return s;
}

bool is_current(core::AppState& state, std::uint64_t start) { return state.bot.lock()->start_generation == start; }

// A start that fails before it ran anything goes back to stopped, unless a stop or a newer start has
// already taken the status over.
Status give_up(core::AppState& state, std::uint64_t start, std::string text) {
  auto status = state.status.lock();
  if (status->connecting && is_current(state, start)) status->connecting = false;
  return fail(std::move(text));
}

// The ad-break task of a running bot: the EventSub connection and the ad-schedule poller, until `stop`
// says stop. Its status reports belong to this start only.
void start_ad_break_task(core::App& app, const BotContext& ctx, const std::string& client_id,
                         const std::string& channel, core::StopReceiver stop) {
  eventsub::AdsContext ads = ctx.ads;
  ads.auth = ctx.auth;
  if (!ads.fire)
    ads.fire = [](core::App& a, std::string trigger, std::string who) -> asio::awaitable<void> {
      engine::fire_automations(a, trigger, who);
      co_return;
    };
  if (ctx.start_ad_break_task) {
    ctx.start_ad_break_task(app, std::move(ads), client_id, channel, std::move(stop));
    return;
  }
  auto task = [&app, ads, client_id, channel, stop]() -> asio::awaitable<void> {
    co_await eventsub::run_eventsub_loop(app, ads, client_id, channel, stop);
  };
  asio::co_spawn(app.runtime().io(), task, asio::detached);
}

struct ChatTask {
  std::shared_ptr<core::AppState> state;
  std::uint64_t start = 0;
  std::string token, login, channel;
  core::ChatSender sender;  // to recognise this start's queue in AppState
  std::optional<core::ChatReceiver> outgoing;
  core::StopReceiver stop;
  chat::ChatOptions options;
};

// Runs the chat connection; when it ends, reports the end unless a newer start owns the status, and
// takes this start's queue out of AppState so producers take their "not connected" road.
asio::awaitable<void> run_chat_task(core::App& app, ChatTask task) {
  Status ended;
  try {
    ended = co_await chat::run_chat_loop(app, std::move(task.token), std::move(task.login), std::move(task.channel),
                                         std::move(*task.outgoing), std::move(task.stop), std::move(task.options));
  } catch (const std::exception& e) {
    ended = fail(e.what());
  }
  auto& state = *task.state;
  auto status = state.status.lock();
  {
    // Before the report goes out, so whoever sees the bot stopped also finds no queue.
    auto chat_tx = state.chat_tx.lock();
    if (*chat_tx && **chat_tx == task.sender) chat_tx->reset();
  }
  if (is_current(state, task.start)) {
    status->connected = false;
    status->connecting = false;
    if (!ended) {
      status->last_error = ended.error();
      app.emit("bot-error", nlohmann::json(ended.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    core::emit_status_changed(app, *status);
  }
}

}  // namespace

asio::awaitable<Status> start_bot_connection(core::App& app) {
  auto ctx = default_bot_context(app);
  if (!ctx) co_return fail(ctx.error());
  co_return co_await start_bot_connection(app, std::move(*ctx));
}

asio::awaitable<Status> start_bot_connection(core::App& app, BotContext ctx) {
  auto state = app.state();
  if (!state) co_return fail("The application is not set up yet.");

  std::uint64_t start = 0;
  {
    auto status = state->status.lock();
    if (status->connected || status->connecting) co_return Status{};
    status->connecting = true;
    status->last_error.reset();
    start = ++state->bot.lock()->start_generation;
  }

  auto settings = read_settings(*state);
  if (!settings) co_return give_up(*state, start, settings.error());
  if (settings->client_id.empty() || settings->channel.empty())
    co_return give_up(*state, start, std::string(kConnectFirst));
  const std::string login = settings->bot_login.empty() ? settings->channel : settings->bot_login;
  if (auto problem = chat::name_problem(login, settings->channel)) co_return give_up(*state, start, *problem);

  Result<std::string> token = fail(std::string());
  try {
    token = co_await auth::load_access_token(ctx.auth, settings->client_id);
  } catch (const std::exception& e) {
    token = fail(e.what());
  }
  if (!token) co_return give_up(*state, start, token.error());

  auto [stop_tx, stop_rx] = core::make_stop_signal();
  core::StopReceiver ad_break_stop = stop_tx.subscribe();
  auto [chat_tx, chat_rx] = core::make_chat_queue();
  std::optional<core::StopSender> replaced_stop;
  std::optional<core::ChatSender> replaced_queue;
  {
    auto status = state->status.lock();
    {
      auto bot = state->bot.lock();
      // A stop during the token load cleared `connecting`; a newer start took the generation.
      if (!status->connecting || bot->start_generation != start) co_return fail(std::string(kStartStopped));
      replaced_stop = std::exchange(bot->stop_tx, std::move(stop_tx));
    }
    replaced_queue = std::exchange(*state->chat_tx.lock(), chat_tx);
    status->connected = true;
    status->connecting = false;
    status->channel = settings->channel;
    status->bot_login = login;
    // Emitted before the tasks start, so the chat task's end report always comes after it.
    core::emit_status_changed(app, *status);
  }
  // Dropping the previous start's stop sender ends whatever of it still runs (outside the locks: its
  // receivers' callbacks run here).
  replaced_stop.reset();
  replaced_queue.reset();

  start_ad_break_task(app, ctx, settings->client_id, settings->channel, ad_break_stop);

  ChatTask task{.state = state,
                .start = start,
                .token = std::move(*token),
                .login = login,
                .channel = settings->channel,
                .sender = chat_tx,
                .outgoing = std::move(chat_rx),
                .stop = std::move(stop_rx),
                .options = std::move(ctx.chat)};
  asio::co_spawn(app.runtime().io(), run_chat_task(app, std::move(task)), asio::detached);
  co_return Status{};
}

void control_disconnect_bot(core::App& app) {
  auto state = app.state();
  if (!state) return;
  std::optional<core::StopSender> stop;
  std::optional<core::ChatSender> queue;
  {
    auto status = state->status.lock();
    stop = std::exchange(state->bot.lock()->stop_tx, std::nullopt);
    queue = std::exchange(*state->chat_tx.lock(), std::nullopt);
    status->connected = false;
    status->connecting = false;
    core::emit_status_changed(app, *status);
  }
  // Sent outside the locks: the stop callbacks of the bot's tasks run on this thread.
  if (stop) stop->send(true);
}

}  // namespace wavelark::bot

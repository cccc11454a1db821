#include "bot/bot.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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
                              {&core::settings::channel, &s.channel},
                              {&core::settings::bot_login, &s.bot_login}}) {
    auto value = core::read(*db, *setting);
    if (!value) return fail(value.error());
    *out = std::move(*value);
  }
  return s;
}

bool is_current(core::AppState& state, std::uint64_t start) { return state.bot.lock()->start_generation == start; }

// A start that fails before it ran anything goes back to stopped and says why in the status (the start-up's
// auto-connect has nobody else to tell), unless a newer start has already taken the status over.
Status give_up(core::App& app, core::AppState& state, std::uint64_t start, std::string text) {
  auto status = state.status.lock();
  if (is_current(state, start)) {
    status->connecting = false;
    status->last_error = text;
    core::emit_status_changed(app, *status);
  }
  return fail(std::move(text));
}

// The refresh gate found the bot's session revoked: the bot and every task of it stop, and the status says
// why. Whatever runs or starts is taken down; the tokens are already gone.
void end_session(core::App& app, core::AppState& state, const std::string& why) {
  std::optional<core::StopSender> stop;
  std::optional<core::ChatSender> queue;
  {
    auto status = state.status.lock();
    const bool running = status->connected || status->connecting;
    stop = std::exchange(state.bot.lock()->stop_tx, std::nullopt);
    queue = std::exchange(*state.chat_tx.lock(), std::nullopt);
    status->connected = false;
    status->connecting = false;
    status->reconnecting = false;
    status->last_error = why;
    if (running)
      app.emit("bot-error", nlohmann::json(why).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    core::emit_status_changed(app, *status);
  }
  // Outside the locks: the stop callbacks of the bot's tasks run on this thread.
  if (stop) stop->send(true);
}

// A renewal of the token failed only for now: a running bot keeps going (chat needs no new token until it
// connects again) and shows the reconnecting pill with the reason until a renewal succeeds.
void report_renew_delayed(core::App& app, core::AppState& state, const std::string& why) {
  auto status = state.status.lock();
  if (!status->connected) return;
  if (status->reconnecting && status->last_error == why) return;
  status->reconnecting = true;
  status->last_error = why;
  core::emit_status_changed(app, *status);
}

void report_renewed(core::App& app, core::AppState& state, const std::string& why) {
  auto status = state.status.lock();
  if (!status->reconnecting || status->last_error != why) return;
  status->reconnecting = false;
  status->last_error.reset();
  core::emit_status_changed(app, *status);
}

// The bot listens to the gate every token renewal goes through, so it learns a session's end or a
// passing failure from whichever of its tasks met it.
void watch_session(core::App& app, const std::shared_ptr<RefreshGate>& gate) {
  if (!gate) return;
  std::weak_ptr<core::AppState> weak = app.state();
  gate->set_hold_listener([&app, weak](const std::string& error, bool final) {
    auto state = weak.lock();
    if (!state) return;
    if (final)
      end_session(app, *state, error);
    else
      report_renew_delayed(app, *state, error);
  });
  gate->set_release_listener([&app, weak](const std::string& error) {
    if (auto state = weak.lock()) report_renewed(app, *state, error);
  });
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
  AuthContext auth;  // for a fresh token with each new connection
  std::string client_id;
  std::optional<std::string> token;  // none: Twitch could not renew it at the start, so the task asks again
  std::string login, channel;
  core::ChatSender sender;  // to recognise this start's queue in AppState
  std::optional<core::ChatReceiver> outgoing;
  core::StopReceiver stop;
  chat::ChatOptions options;
};

// The lost connection is being got back: the status says so, with why it was lost.
void report_reconnecting(core::App& app, core::AppState& state, std::uint64_t start, const std::string& why) {
  auto status = state.status.lock();
  if (!is_current(state, start) || !status->connected) return;
  status->reconnecting = true;
  if (!why.empty()) status->last_error = why;
  core::emit_status_changed(app, *status);
}

// Back in the channel: the error that told of the loss is over, unless something newer replaced it. A
// renewal of the token that is failing right now is newer news, even in the same words as the loss (its
// own success clears it); it is asked under the status lock, so a failure reported just before is seen.
void report_rejoined(core::App& app, core::AppState& state, std::uint64_t start, const std::string& recovered_from,
                     const RefreshGate* renewal) {
  auto status = state.status.lock();
  if (!is_current(state, start) || !status->reconnecting) return;
  if (renewal && renewal->passing_failures() > 0) return;
  status->reconnecting = false;
  if (!recovered_from.empty() && status->last_error == recovered_from) status->last_error.reset();
  core::emit_status_changed(app, *status);
}

// Runs chat connections one after another until a stop, a refused login or a first connection that
// cannot be opened; a lost connection is opened again after a wait that doubles with each failure. When
// it is over, reports the end unless a newer start owns the status, and takes this start's queue out of
// AppState so producers take their "not connected" road.
asio::awaitable<void> run_chat_task(core::App& app, ChatTask task) {
  auto& state = *task.state;
  auto outgoing = std::make_shared<core::ChatReceiver>(std::move(*task.outgoing));
  auto& options = task.options;
  // Why the last connection was lost: written between connections, read when the next one joins.
  auto lost_because = std::make_shared<std::string>();
  options.on_joined = [&app, weak = std::weak_ptr<core::AppState>(task.state), start = task.start, lost_because,
                       renewal = task.auth.bot_refresh] {
    if (auto s = weak.lock()) report_rejoined(app, *s, start, std::exchange(*lost_because, {}), renewal.get());
  };
  // A stop cuts a wait between connections short.
  const auto strand = co_await asio::this_coro::executor;
  auto pause = std::make_shared<asio::steady_timer>(strand);
  task.stop.on_stop([strand, weak = std::weak_ptr<asio::steady_timer>(pause)] {
    asio::post(strand, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  });

  Status ended;
  try {
    std::optional<std::string> token = std::move(task.token);
    auto wait = options.reconnect_first;
    for (bool first = true;; first = false) {
      chat::ChatEnd end;
      if (!token) {
        Result<std::string> loaded = co_await auth::load_access_token(task.auth, task.client_id);
        if (loaded) {
          token = std::move(*loaded);
        } else {
          switch (auth::token_failure(loaded.error())) {
            case auth::TokenFailure::session_ended:  // the gate's listener has stopped the bot already
            case auth::TokenFailure::sign_in_needed:
              end = {chat::ChatEnd::How::refused, loaded.error()};
              break;
            case auth::TokenFailure::passing:  // Twitch is busy: wait and ask again, however long it takes
              end = {chat::ChatEnd::How::lost, loaded.error()};
              break;
            case auth::TokenFailure::other:
              end = {chat::ChatEnd::How::unreachable, loaded.error()};
              break;
          }
        }
      }
      if (token) {
        end = co_await chat::run_chat_loop(app, std::exchange(*token, {}), task.login, task.channel, outgoing,
                                           task.stop, options);
        token.reset();  // the next connection asks for a valid one: hours may have passed
      }
      using How = chat::ChatEnd::How;
      if (end.how == How::stopped || task.stop.should_stop()) break;
      if (end.how == How::refused || (end.how == How::unreachable && first)) {
        ended = fail(end.error);
        break;
      }
      if (end.joined_for >= options.stable_after) wait = options.reconnect_first;
      const auto in =
          wait.count() % 1000 == 0 ? fmt::format("{} s", wait.count() / 1000) : fmt::format("{} ms", wait.count());
      std::fprintf(stderr, "chat: connection lost (%s); connecting again in %s.\n", end.error.c_str(), in.c_str());
      report_reconnecting(app, state, task.start, end.error);
      *lost_because = end.error;
      pause->expires_after(wait);
      boost::system::error_code ignored;
      if (!task.stop.should_stop()) co_await pause->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (task.stop.should_stop()) break;
      wait = std::min(wait * 2, options.reconnect_longest);
    }
  } catch (const std::exception& e) {
    ended = fail(e.what());
  }
  // From here on every send on the queue fails with "channel closed".
  if (const auto unsent = outgoing->close(); unsent > 0)
    std::fprintf(stderr, "chat: %zu waiting chat messages were not sent: the bot's chat has ended.\n", unsent);

  // The bot ends with its chat: the ad-break task and its poller stop too, so nothing of this start goes
  // on asking Twitch with the token.
  std::optional<core::StopSender> stop_rest;
  {
    auto status = state.status.lock();
    {
      // Before the report goes out, so whoever sees the bot stopped also finds no queue.
      auto chat_tx = state.chat_tx.lock();
      if (*chat_tx && **chat_tx == task.sender) chat_tx->reset();
    }
    if (is_current(state, task.start)) {
      stop_rest = std::exchange(state.bot.lock()->stop_tx, std::nullopt);
      status->connected = false;
      status->connecting = false;
      status->reconnecting = false;
      if (!ended) {
        status->last_error = ended.error();
        app.emit("bot-error",
                 nlohmann::json(ended.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      }
      core::emit_status_changed(app, *status);
    }
  }
  if (stop_rest) stop_rest->send(true);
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
  if (!settings) co_return give_up(app, *state, start, settings.error());
  if (settings->client_id.empty() || settings->channel.empty())
    co_return give_up(app, *state, start, std::string(kConnectFirst));
  const std::string login = settings->bot_login.empty() ? settings->channel : settings->bot_login;
  if (auto problem = chat::name_problem(login, settings->channel)) co_return give_up(app, *state, start, *problem);
  watch_session(app, ctx.auth.bot_refresh);

  Result<std::string> token = fail(std::string());
  try {
    token = co_await auth::load_access_token(ctx.auth, settings->client_id);
  } catch (const std::exception& e) {
    token = fail(e.what());
  }
  // Twitch busy or unreachable for now: the bot starts anyway, reconnecting, and its chat task asks for the
  // token again with growing pauses until Twitch answers.
  std::optional<std::string> renewing;
  if (!token) {
    if (auth::token_failure(token.error()) != auth::TokenFailure::passing)
      co_return give_up(app, *state, start, token.error());
    renewing = token.error();
  }

  auto [stop_tx, stop_rx] = core::make_stop_signal();
  core::StopReceiver ad_break_stop = stop_tx.subscribe();
  auto [chat_tx, chat_rx] = core::make_chat_queue(chat::chat_limits(ctx.chat));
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
    status->reconnecting = renewing.has_value();
    if (renewing) status->last_error = *renewing;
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
                .auth = ctx.auth,
                .client_id = settings->client_id,
                .token = token ? std::optional<std::string>(std::move(*token)) : std::nullopt,
                .login = login,
                .channel = settings->channel,
                .sender = chat_tx,
                .outgoing = std::move(chat_rx),
                .stop = std::move(stop_rx),
                .options = std::move(ctx.chat)};
  // On a strand of its own, so a stop can cut its waits short.
  asio::co_spawn(asio::make_strand(app.runtime().io()), run_chat_task(app, std::move(task)), asio::detached);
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
    status->reconnecting = false;
    core::emit_status_changed(app, *status);
  }
  // Sent outside the locks: the stop callbacks of the bot's tasks run on this thread.
  if (stop) stop->send(true);
}

}  // namespace wavelark::bot

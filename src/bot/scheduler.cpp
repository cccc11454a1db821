#include "bot/scheduler.hpp"

#include <mutex>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/saturating.hpp"
#include "common/text.hpp"
#include "core/activity.hpp"
#include "core/chat_catch_up.hpp"
#include "core/data_dir.hpp"
#include "core/status.hpp"
#include "core/stored_settings.hpp"
#include "db/storage.hpp"
#include "db/timer_state.hpp"
#include "engine/automations.hpp"
#include "engine/chat_handler.hpp"
#include "giveaway/actions.hpp"
#include "giveaway/giveaway.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "twitch/helix.hpp"

namespace wavelark::bot {
namespace {

namespace asio = boost::asio;

struct TimerState {
  bool due_by_time = true;
  std::int64_t lines_at_fire = 0;
};

TimerState read_timer_state(db::Connection& db, const models::ChatTimer& timer, clock::TimePoint now) {
  TimerState s;
  auto firing = db::read_timer_firing(db, timer.id);
  if (!firing || !*firing) return s;
  if ((*firing)->lines_at_fire) s.lines_at_fire = *(*firing)->lines_at_fire;
  const auto& last = (*firing)->last_fired_at;
  clock::TimePoint fired;
  if (!last || !clock::parse_rfc3339(*last, fired)) return s;
  s.due_by_time = now >= sat::add_minutes(fired, timer.interval_mins);
  return s;
}

// Is the answer's `data` a non-empty array? Nothing when the body is not a JSON object with a `data`
// array (or nests deeper than any streams answer does): then nobody can tell whether the channel is live.
std::optional<bool> streams_live(const std::string& body) {
  struct Sax : nlohmann::json_sax<nlohmann::json> {
    int depth = 0;
    bool top_object = false;
    bool key_is_data = false;
    bool in_data = false;      // inside the top-level `data` array (depth 2)
    std::optional<bool> live;  // of the last `data` member

    bool enter() {
      if (++depth > 64) return false;
      return true;
    }
    void value_at_top() {
      if (in_data && depth == 2)
        live = true;
      else if (depth == 1 && key_is_data)
        live.reset();  // `data` that is not an array says nothing
    }
    bool null() override { return value_at_top(), true; }
    bool boolean(bool) override { return value_at_top(), true; }
    bool number_integer(number_integer_t) override { return value_at_top(), true; }
    bool number_unsigned(number_unsigned_t) override { return value_at_top(), true; }
    bool number_float(number_float_t, const string_t&) override { return value_at_top(), true; }
    bool string(string_t&) override { return value_at_top(), true; }
    bool binary(binary_t&) override { return value_at_top(), true; }
    bool start_object(std::size_t) override {
      value_at_top();
      if (depth == 0) top_object = true;
      return enter();
    }
    bool key(string_t& k) override {
      if (depth == 1) key_is_data = k == "data";
      return true;
    }
    bool end_object() override {
      --depth;
      return true;
    }
    bool start_array(std::size_t) override {
      if (depth == 1 && key_is_data) {
        live = false;
        in_data = true;
      } else {
        value_at_top();
      }
      return enter();
    }
    bool end_array() override {
      --depth;
      if (depth == 1) in_data = false;
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } sax;
  if (!nlohmann::json::sax_parse(body, &sax) || !sax.top_object) return std::nullopt;
  return sax.live;
}

struct TokenCache {
  std::mutex mu;
  std::string token;
  std::chrono::steady_clock::time_point validated_at;
  bool valid = false;
};

asio::awaitable<Result<std::string>> load_cached_token(std::function<Result<twitch::AuthContext>()> get_auth,
                                                       std::shared_ptr<TokenCache> cache,
                                                       std::chrono::steady_clock::duration trust,
                                                       std::string client_id) {
  auto auth = get_auth();
  if (!auth) co_return fail(auth.error());
  {
    // A sign-out or a refresh elsewhere changes the stored token: then the cached one is not used.
    auto stored = auth->secrets->read(twitch::auth::kAccessTokenAccount);
    std::lock_guard lock(cache->mu);
    if (cache->valid && stored && *stored && **stored == cache->token &&
        std::chrono::steady_clock::now() - cache->validated_at < trust)
      co_return cache->token;
  }
  auto token = co_await twitch::auth::load_access_token(*auth, std::move(client_id));
  std::lock_guard lock(cache->mu);
  cache->valid = token.has_value();
  if (token) {
    cache->token = *token;
    cache->validated_at = std::chrono::steady_clock::now();
  }
  co_return token;
}

}  // namespace

CachedTokenLoader cached_token_loader(std::function<Result<twitch::AuthContext>()> auth,
                                      std::chrono::steady_clock::duration trust) {
  auto cache = std::make_shared<TokenCache>();
  CachedTokenLoader out;
  out.load = [auth = std::move(auth), cache, trust](std::string client_id) {
    return load_cached_token(auth, cache, trust, std::move(client_id));
  };
  out.rejected = [cache] {
    std::lock_guard lock(cache->mu);
    cache->valid = false;
  };
  return out;
}

SchedulerContext default_scheduler_context(const core::App& app) {
  SchedulerContext ctx;
  auto auth = [&app]() -> Result<twitch::AuthContext> {
    auto twitch_ctx = twitch::context(app);
    if (!twitch_ctx) return fail(twitch_ctx.error());
    return twitch_ctx->auth;
  };
  auto loader = cached_token_loader(auth, std::chrono::minutes(4));
  ctx.load_token = std::move(loader.load);
  ctx.token_rejected = std::move(loader.rejected);
  // Without a Twitch context (a refused endpoint override) the live check has nothing to ask.
  if (auto twitch_ctx = twitch::context(app)) {
    ctx.helix_url = twitch_ctx->auth.endpoints.helix_url;
    ctx.http = twitch_ctx->auth.http;
  }
  return ctx;
}

void start_scheduler(core::App& app) {
  auto body = [&app]() -> asio::awaitable<void> { co_await run_scheduler(app, default_scheduler_context(app)); };
  asio::co_spawn(app.runtime().io(), body, asio::detached);
}

bool auto_draw_due(const core::App& app, SchedulerContext& ctx) {
  auto state = app.state();
  if (!state) return false;
  std::optional<models::ActiveGiveawayView> view;
  {
    auto db = state->db.lock();
    auto v = giveaway::get_active_view(*db);
    if (v) view = std::move(*v);
  }
  if (!view || !view->ends_at || !view->winners.empty()) return false;
  clock::TimePoint ends;
  return clock::parse_rfc3339(*view->ends_at, ends) && ctx.now() >= ends;
}

void auto_draw(const core::App& app, SchedulerContext& ctx) {
  auto state = app.state();
  if (!state || !auto_draw_due(app, ctx)) return;
  // A draw that fails (say, someone stopped the run meanwhile) is tried again on the next pass.
  (void)giveaway::draw_and_announce(app, *state, giveaway::Origin::auto_draw);
}

void run_timers(const core::App& app, SchedulerContext& ctx) {
  auto state = app.state();
  if (!state) return;
  std::vector<models::ChatTimer> timers;
  bool live_only_all = false;
  std::uint64_t chat_lines = 0;
  bool live = false;
  {
    auto db = state->db.lock();
    auto list = db::list_timers(*db);
    if (list)
      timers = std::move(*list);
    else
      core::report_database_failure(app, list.error());
    auto status = state->status.lock();
    live_only_all = core::read_or_missing(*db, core::settings::timers_live_only);
    chat_lines = status->chat_lines;
    live = status->live;
  }
  const auto lines_now = static_cast<std::int64_t>(std::min<std::uint64_t>(chat_lines, INT64_MAX));

  for (const auto& timer : timers) {
    if (!timer.enabled) continue;
    if ((timer.live_only || live_only_all) && !live) continue;

    auto db = state->db.lock();
    const auto now = ctx.now();
    const auto ts = read_timer_state(*db, timer, now);
    if (!ts.due_by_time) continue;
    if (timer.min_chat_lines >= 1) {
      // The count starts again at zero with every start of the application while the stored count is the
      // previous run's: a stored count above the current one means a restart, so count from zero.
      const std::int64_t base = ts.lines_at_fire > lines_now ? 0 : ts.lines_at_fire;
      if (sat::sub(lines_now, base) < timer.min_chat_lines) continue;
    }

    std::string channel;
    {
      auto status = state->status.lock();
      channel = status->channel.value_or("");
    }
    auto vars = db::list_variables(*db);
    std::optional<core::ChatSender> sender;
    {
      auto tx = state->chat_tx.lock();
      sender = *tx;
    }
    if (sender) {
      const std::string line = engine::render_vars(timer.message, engine::IncomingChat{}, channel,
                                                   vars ? *vars : std::vector<models::CustomVariable>{});
      // Only a line that went on the queue is reported as posted; an empty one is not sent at all.
      if (!line.empty() && sender->send(core::ChatOutbound{line, core::ChatKind::timer}))
        activity::push(app, "timer", timer.name, "Posted timer message to chat", "/timers", timer.id);
    }
    (void)db::record_timer_fired(*db, timer.id, clock::rfc3339_utc(now), lines_now);
  }
}

asio::awaitable<void> check_live_status(const core::App& app, SchedulerContext& ctx) {
  auto state = app.state();
  if (!state) co_return;
  std::string client_id, channel;
  bool connected = false;
  {
    auto db = state->db.lock();
    auto status = state->status.lock();
    client_id = core::read_or_missing(*db, core::settings::client_id);
    channel = core::read_or_missing(*db, core::settings::channel);
    connected = status->connected;
  }
  if (!connected || client_id.empty() || channel.empty() || !ctx.load_token || !ctx.http) co_return;

  auto token = co_await ctx.load_token(client_id);
  if (!token) co_return;

  auto request = twitch::helix::streams({ctx.helix_url, client_id, *token}, channel);
  request.connect_timeout = std::min(request.connect_timeout, ctx.request_timeout);
  request.total_timeout = ctx.request_timeout;
  auto response = co_await ctx.http->send(std::move(request));
  if (!response) co_return;
  if (response->status == 401 && ctx.token_rejected) ctx.token_rejected();
  // An error answer says nothing about the stream: reading it as "offline" would fire a false
  // "stream_offline" (and "stream_online" again on the next good answer).
  if (!response->ok()) co_return;
  const auto live = streams_live(response->body);
  if (!live) co_return;

  bool changed = false;
  {
    auto status = state->status.lock();
    if (status->live != *live) {
      status->live = *live;
      changed = true;
      core::emit_status_changed(app, *status);
    }
  }
  if (changed) engine::fire_automations(app, *live ? "stream_online" : "stream_offline", channel);
}

asio::awaitable<void> scheduler_pass(const core::App& app, SchedulerContext& ctx) {
  // A failure in one step never ends the task: the next step and the next pass start afresh. Each failure
  // is logged with its step, once until that step fails differently, so a step that breaks for good does
  // not write a line every pass.
  auto failed = [&ctx](std::string_view step, std::string what) {
    auto& last = ctx.last_failure[std::string(step)];
    if (last == what) return;
    core::startup_log(fmt::format("scheduler: {} failed: {}", step, what));
    last = std::move(what);
  };
  auto guarded = [&](std::string_view step, const auto& body) {
    try {
      body();
      ctx.last_failure.erase(std::string(step));
    } catch (const std::exception& e) {
      failed(step, e.what());
    } catch (...) {
      failed(step, "unknown failure");
    }
  };
  // A draw that is due waits for the chat lines that reached the bot before it, as from every door.
  bool draw_due = false;
  guarded("auto-draw", [&] { draw_due = auto_draw_due(app, ctx); });
  if (draw_due) co_await core::catch_up_with_chat(app);
  guarded("auto-draw", [&] { auto_draw(app, ctx); });
  guarded("timers", [&] { run_timers(app, ctx); });
  std::string live_failure;
  try {
    co_await check_live_status(app, ctx);
  } catch (const std::exception& e) {
    live_failure = e.what();
    if (live_failure.empty()) live_failure = "unknown failure";
  } catch (...) {
    live_failure = "unknown failure";
  }
  if (live_failure.empty())
    ctx.last_failure.erase("live check");
  else
    failed("live check", std::move(live_failure));
}

asio::awaitable<void> run_scheduler(const core::App& app, SchedulerContext ctx) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const auto period = std::max(ctx.period, std::chrono::milliseconds(1));
  auto mark = std::chrono::steady_clock::now();
  for (;;) {
    co_await scheduler_pass(app, ctx);
    mark += period;
    if (mark > std::chrono::steady_clock::now()) {
      timer.expires_at(mark);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
    }
  }
}

}  // namespace wavelark::bot

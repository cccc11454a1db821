#include "twitch/eventsub/session.hpp"

#include <iostream>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "core/activity.hpp"
#include "net/url.hpp"
#include "twitch/eventsub/ads_token.hpp"
#include "twitch/eventsub/frames.hpp"
#include "twitch/eventsub/triggers.hpp"

namespace wavelark::twitch::eventsub {

namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using ReadResult = Result<std::optional<net::WsFrame>>;

constexpr std::uint64_t kFirstKeepaliveSecs = 10;
constexpr std::uint64_t kReconnectWelcomeSecs = 15;
// After the new socket's welcome, how long the old one may still hand over what it received before it is
// closed. Twitch closes it itself right away; this bounds a server that does not.
constexpr std::uint64_t kHandOverSecs = 3;
// A notification older than this is not acted on: Twitch advises dropping it, and a break that old is over.
constexpr std::uint64_t kStaleSecs = 600;

std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// The message types of EventSub itself: only they show that the session delivers. A WebSocket ping or an
// unreadable frame shows no more than that the socket is open.
bool is_eventsub_message(std::string_view type) {
  return type == "session_welcome" || type == "session_keepalive" || type == "notification" ||
         type == "session_reconnect" || type == "revocation";
}

// One open WebSocket with at most one read under way; a finished read waits in `ready` until taken.
struct Link {
  explicit Link(std::shared_ptr<net::WsClient> c) : ws(std::move(c)) {}
  ~Link() { ws->close(); }
  std::shared_ptr<net::WsClient> ws;
  std::optional<ReadResult> ready;
  SteadyClock::time_point arrived;  // when `ready` came in
  bool reading = false;
  bool ended = false;  // its stream has ended or failed: nothing more to read

  ReadResult take() {
    ReadResult r = std::move(*ready);
    ready.reset();
    if (!r || !*r || (*r)->kind == net::WsFrame::Kind::close) ended = true;
    return r;
  }
};

enum class Event { stop, timer, frame };

// Runs on its own strand: the reads, the stop signal, the clock and the timer all wake the one waiting loop
// through `wake_`, and the loop looks at what is ready before every wait, so no wake-up is lost.
class Session {
 public:
  Session(core::App& app, AdsContext ctx, std::string client_id, StopWatch& stop, std::shared_ptr<AdState> state,
          Strand strand)
      : app_(app),
        ctx_(std::move(ctx)),
        client_id_(std::move(client_id)),
        stop_(stop),
        state_(std::move(state)),
        strand_(strand),
        wake_(std::make_shared<asio::steady_timer>(strand)) {}

  asio::awaitable<Status> run(std::string channel, std::string url) {
    std::weak_ptr<asio::steady_timer> wake = wake_;
    Strand strand = strand_;
    auto poke = [strand, wake] {
      asio::post(strand, [wake] {
        if (auto t = wake.lock()) t->cancel();
      });
    };
    auto on_stop = stop_.subscribe(poke);
    auto on_move = ctx_.clock ? ctx_.clock->moved().subscribe(poke) : nullptr;

    auto token = co_await resolve_ads_token(ctx_, client_id_, channel);
    if (!token) {
      note_ad_triggers(app_, ctx_, token.error(), "/settings");
      co_return fail(token.error());
    }
    token_ = std::move(*token);

    auto opened = co_await connect(url);
    if (!opened) co_return fail("connect failed: " + opened.error());
    main_ = std::make_shared<Link>(std::move(*opened));
    keepalive_ = kFirstKeepaliveSecs;
    last_message_ = ctx_.now_steady();
    subscribed_ = false;

    for (;;) {
      arm(main_);
      const auto deadline = ctx_.pace.after(last_message_, keepalive_deadline_secs(keepalive_));
      const Event event = co_await next_event(deadline, *main_, nullptr);
      if (event == Event::stop) {
        main_->ws->close();
        co_return Status{};
      }
      if (event == Event::timer) {
        main_->ws->close();
        co_return fail(std::string(kKeepaliveTimeout));
      }
      const auto arrived = main_->arrived;
      ReadResult r = main_->take();
      if (!r) co_return fail("ws read: " + r.error());
      if (!*r) co_return fail("ws closed");
      const net::WsFrame& frame = **r;
      if (frame.kind == net::WsFrame::Kind::close) co_return fail(closed_by_server_text(frame.close_code));
      if (frame.kind == net::WsFrame::Kind::too_large) {
        skip("a frame over the size limit");
        continue;
      }
      // Pings are answered by the client itself; pongs and binary frames carry no EventSub message.
      if (frame.kind != net::WsFrame::Kind::text) continue;
      auto env = read_envelope(frame.data);
      if (!env) {
        skip(env.error());
        continue;
      }
      if (!is_eventsub_message(env->metadata.message_type)) continue;
      last_message_ = arrived;
      if (auto end = co_await on_message(*env)) co_return std::move(*end);
    }
  }

 private:
  asio::awaitable<Result<std::shared_ptr<net::WsClient>>> connect(std::string url) {
    if (ctx_.connect) {
      auto c = ctx_.connect;
      co_return co_await c(std::move(url));
    }
    co_return co_await net::connect_wss(std::move(url));
  }

  void arm(const std::shared_ptr<Link>& link) {
    if (link->reading || link->ready || link->ended) return;
    link->reading = true;
    std::weak_ptr<Link> weak = link;
    std::weak_ptr<asio::steady_timer> wake = wake_;
    auto clock = ctx_.clock;
    // The read holds the client's connection, not the Link: dropping the Link closes the socket and so
    // ends the read.
    auto op = [weak, wake, clock, pending = link->ws->read()]() mutable -> asio::awaitable<void> {
      ReadResult r = fail("read failed");
      try {
        r = co_await std::move(pending);
      } catch (const std::exception& e) {
        r = fail(e.what());
      }
      if (auto l = weak.lock()) {
        l->reading = false;
        l->ready = std::move(r);
        l->arrived = clock ? clock->now() : SteadyClock::now();
      }
      if (auto t = wake.lock()) t->cancel();
    };
    asio::co_spawn(strand_, std::move(op), asio::detached);
  }

  // The first ready source, looked at from a random start so that none has priority. With an old socket
  // still handing over (`old`), its frames come before the new one's: they were sent first.
  asio::awaitable<Event> next_event(SteadyClock::time_point deadline, Link& link, Link* old) {
    for (;;) {
      const Event order[] = {Event::stop, Event::timer, Event::frame};
      const std::size_t start = random_below(3);
      for (std::size_t i = 0; i < 3; ++i) {
        const Event e = order[(start + i) % 3];
        // A frame that came in before the deadline shows the connection alive, however late this task
        // wakes to look at it (a busy machine): the deadline has not passed for it.
        const bool ready = e == Event::stop ? stop_.stopped()
                           : e == Event::timer
                               ? ctx_.now_steady() >= deadline && !(link.ready && link.arrived < deadline) &&
                                     !(old && old->ready && old->arrived < deadline)
                               : link.ready.has_value() || (old && old->ready.has_value());
        if (ready) co_return e;
      }
      // A driven clock wakes the wait when it moves; real time needs a real timer.
      wake_->expires_at(ctx_.clock ? SteadyClock::time_point::max() : deadline);
      boost::system::error_code ec;
      co_await wake_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  void listening() {
    subscribed_ = true;
    if (!state_->eventsub_listening.exchange(true)) state_->listening_again.ring();
    report_ads_status(app_, stop_, true, std::nullopt);
  }

  // One unreadable frame costs that frame, not the connection: it is counted and left out.
  void skip(const std::string& why) {
    const auto n = state_->skipped_frames.fetch_add(1) + 1;
    std::cerr << "EventSub: left out an unreadable frame (" << n << " so far): " << why.substr(0, 200) << '\n';
  }

  bool stale(const WsEnvelope& env) const {
    const auto& at = env.metadata.message_timestamp.value;
    clock::TimePoint sent;
    if (!at.is_string() || !clock::parse_rfc3339(at.get_ref<const std::string&>(), sent)) return false;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(sent.time_since_epoch()).count();
    const std::uint64_t now = ctx_.now_unix();
    return secs >= 0 && now > static_cast<std::uint64_t>(secs) + kStaleSecs;
  }

  // Twitch may deliver a notification again (around a reconnect in particular), on this connection or a
  // later one: the same message id counts once.
  bool first_sighting(const WsEnvelope& env) {
    const auto& id = env.metadata.message_id.value;
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) return true;
    return state_->seen.first(id.get_ref<const std::string&>(), ctx_.now_unix());
  }

  asio::awaitable<void> on_notification(const WsEnvelope& env) {
    if (!is_ad_break_notification(env)) co_return;
    if (stale(env)) {
      std::cerr << "EventSub: an ad-break notification older than ten minutes was left out\n";
      co_return;
    }
    if (!first_sighting(env)) co_return;
    co_await handle_ad_break_begin(app_, ctx_, state_, env.payload.value, "eventsub");
  }

  // The revoked subscription is this connection's ad-break subscription (a revocation names its type
  // and its channel).
  bool ours(const nlohmann::json& payload) const {
    if (!payload.is_object()) return false;
    auto sub = payload.find("subscription");
    if (sub == payload.end() || !sub->is_object()) return false;
    auto type = sub->find("type");
    if (type == sub->end() || !type->is_string() || type->get<std::string>() != kAdBreakBegin) return false;
    auto condition = sub->find("condition");
    if (condition == sub->end() || !condition->is_object()) return false;
    auto who = condition->find("broadcaster_user_id");
    return who != condition->end() && who->is_string() && who->get<std::string>() == token_.broadcaster_user_id;
  }

  // Handles one EventSub message of the main connection; a value ends the call with it.
  asio::awaitable<std::optional<Status>> on_message(const WsEnvelope& env) {
    const std::string& type = env.metadata.message_type;
    if (type == "session_welcome") {
      auto welcome = read_session_payload(env.payload.value);
      if (!welcome) co_return fail("welcome payload: " + welcome.error());
      if (auto k = welcome->session.keepalive_timeout_seconds; k && *k != 0) keepalive_ = *k;
      if (!subscribed_) {
        auto s = co_await subscribe_ad_break(app_, ctx_, client_id_, token_.access_token, token_.broadcaster_user_id,
                                             welcome->session.id);
        if (!s) {
          main_->ws->close();
          co_return s;
        }
      }
      listening();
      co_return std::nullopt;
    }
    // A subscribed session that delivers a message after its welcome works.
    if (subscribed_) state_->delivering.store(true);
    if (type == "notification") {
      co_await on_notification(env);
    } else if (type == "revocation") {
      if (!ours(env.payload.value)) {
        std::cerr << "EventSub: a revocation of another subscription was ignored\n";
        co_return std::nullopt;
      }
      state_->eventsub_listening.exchange(false);
      report_ads_status(app_, stop_, false, std::string(kRevokedStatus));
      note_ad_triggers(app_, ctx_, kRevokedStatus, "/settings");
      main_->ws->close();
      co_return fail(std::string(kRevokedStatus));
    } else if (type == "session_reconnect") {
      auto moved = read_session_payload(env.payload.value);
      if (!moved) co_return fail("reconnect payload: " + moved.error());
      const std::string url = moved->session.reconnect_url.value_or("");
      if (url.empty()) co_return std::nullopt;
      if (!reconnect_allowed(url, ctx_.eventsub_url)) {
        auto where = net::parse_secure_url(url);
        std::cerr << "EventSub: reconnect to " << (where ? where->host : std::string("an unreadable address"))
                  << " ignored: not an EventSub host\n";
        co_return std::nullopt;
      }
      co_return co_await switch_to(url);
    }
    co_return std::nullopt;
  }

  // A frame of the old socket during a move. Notifications are what Twitch still delivers there until the
  // new socket is welcomed; a revocation of the subscription ends everything; the rest has no use any more.
  asio::awaitable<std::optional<Status>> on_old_frame(ReadResult r) {
    if (!r || !*r) co_return std::nullopt;
    if ((*r)->kind == net::WsFrame::Kind::too_large) skip("a frame over the size limit");
    if ((*r)->kind != net::WsFrame::Kind::text) co_return std::nullopt;
    auto env = read_envelope((*r)->data);
    if (!env) {
      skip(env.error());
      co_return std::nullopt;
    }
    if (env->metadata.message_type == "notification") co_await on_notification(*env);
    if (env->metadata.message_type == "revocation" && ours(env->payload.value)) co_return co_await on_message(*env);
    co_return std::nullopt;
  }

  // Opens the reconnect URL and, once it has welcomed us, makes it the connection. Twitch carries the
  // subscription over, so nothing is subscribed again. Nothing is lost on the way: until the welcome the
  // old socket is read beside the new one, its frames first, and after it whatever the old socket still
  // holds is handled before it is closed and before anything of the new one.
  asio::awaitable<std::optional<Status>> switch_to(const std::string& url) {
    auto opened = co_await connect(url);
    if (!opened) co_return fail("reconnect connect failed: " + opened.error());
    auto fresh = std::make_shared<Link>(std::move(*opened));
    const auto limit = ctx_.pace.after(ctx_.now_steady(), kReconnectWelcomeSecs);
    for (;;) {
      arm(fresh);
      arm(main_);
      const Event event = co_await next_event(limit, *fresh, main_.get());
      if (event == Event::stop) {
        fresh->ws->close();
        main_->ws->close();
        co_return Status{};
      }
      if (event == Event::timer) {
        fresh->ws->close();
        co_return fail("reconnect welcome timeout");
      }
      if (main_->ready) {
        if (auto end = co_await on_old_frame(main_->take())) co_return end;
        continue;
      }
      const auto arrived = fresh->arrived;
      ReadResult r = fresh->take();
      if (!r) {
        fresh->ws->close();
        co_return fail("reconnect ws read: " + r.error());
      }
      if (!*r) {
        fresh->ws->close();
        co_return fail("reconnect ws closed");
      }
      if ((*r)->kind != net::WsFrame::Kind::text) continue;
      auto env = read_envelope((*r)->data);
      if (!env) {
        skip(env.error());
        continue;
      }
      if (env->metadata.message_type != "session_welcome") continue;
      if (auto welcome = read_session_payload(env->payload.value))
        if (auto k = welcome->session.keepalive_timeout_seconds; k && *k != 0) keepalive_ = *k;
      if (auto end = co_await hand_over()) {
        fresh->ws->close();
        co_return end;
      }
      main_->ws->close();
      main_ = std::move(fresh);
      last_message_ = arrived;
      listening();
      co_return std::nullopt;
    }
  }

  // The old socket's last frames, in order, until it ends (Twitch closes it once the new one is welcomed)
  // or kHandOverSecs have passed.
  asio::awaitable<std::optional<Status>> hand_over() {
    const auto limit = ctx_.pace.after(ctx_.now_steady(), kHandOverSecs);
    for (;;) {
      arm(main_);
      if (main_->ended && !main_->ready) co_return std::nullopt;
      const Event event = co_await next_event(limit, *main_, nullptr);
      if (event == Event::stop) co_return Status{};
      if (event == Event::timer) co_return std::nullopt;
      if (auto end = co_await on_old_frame(main_->take())) co_return end;
    }
  }

  core::App& app_;
  AdsContext ctx_;
  std::string client_id_;
  StopWatch& stop_;
  std::shared_ptr<AdState> state_;
  Strand strand_;
  std::shared_ptr<asio::steady_timer> wake_;

  AdsToken token_;
  std::shared_ptr<Link> main_;
  std::uint64_t keepalive_ = kFirstKeepaliveSecs;
  SteadyClock::time_point last_message_;
  bool subscribed_ = false;
};

}  // namespace

std::string closed_by_server_text(int code) {
  static constexpr std::pair<int, std::string_view> kWords[] = {
      {1000, "normal closure"},
      {1001, "server going away"},
      {4000, "internal server error"},
      {4001, "the client sent inbound traffic"},
      {4002, "failed ping-pong"},
      {4003, "connection unused, no subscription in time"},
      {4004, "reconnect grace time expired"},
      {4005, "network timeout"},
      {4006, "network error"},
      {4007, "invalid reconnect"},
  };
  if (code == 0) return "ws closed by server";
  for (const auto& [known, words] : kWords)
    if (known == code) return fmt::format("ws closed by server: {} ({})", words, code);
  return fmt::format("ws closed by server: code {}", code);
}

std::uint64_t keepalive_deadline_secs(std::uint64_t keepalive_secs) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t doubled = keepalive_secs > kMax / 2 ? kMax : keepalive_secs * 2;
  return std::max<std::uint64_t>(doubled, 20);
}

bool reconnect_allowed(std::string_view reconnect_url, std::string_view configured_url) {
  auto target = net::parse_secure_url(reconnect_url);
  auto configured = net::parse_secure_url(configured_url);
  if (!target || !configured || target->scheme != "wss") return false;
  const std::string host = wavelark::text::ascii_lower(target->host);
  if (host == wavelark::text::ascii_lower(configured->host)) return true;
  if (configured_url != Endpoints{}.eventsub_url) return false;
  return host == "twitch.tv" || host.ends_with(".twitch.tv");
}

asio::awaitable<Status> run_session(core::App& app, AdsContext ctx, std::string client_id, std::string channel,
                                    std::string url, StopWatch& stop, std::shared_ptr<AdState> state) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto session = std::make_shared<Session>(app, std::move(ctx), std::move(client_id), stop, std::move(state), strand);
  auto body = [session, channel = std::move(channel), url = std::move(url)]() -> asio::awaitable<Status> {
    try {
      co_return co_await session->run(channel, url);
    } catch (const std::exception& e) {
      co_return fail(std::string("EventSub connection failed: ") + e.what());
    }
  };
  co_return co_await asio::co_spawn(strand, body, asio::use_awaitable);
}

}  // namespace wavelark::twitch::eventsub

#include "twitch/eventsub/session.hpp"

#include <deque>
#include <iostream>
#include <limits>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
constexpr std::size_t kRememberedMessageIds = 64;

std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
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
    if (!r || !*r) ended = true;
    return r;
  }
};

enum class Event { stop, timer, frame, old_frame };

// Runs on its own strand: the reads, the stop signal and the timer all wake the one waiting loop through
// `wake_`, and the loop looks at what is ready before every wait, so no wake-up is lost.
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
    auto subscription = stop_.subscribe([strand, wake] {
      asio::post(strand, [wake] {
        if (auto t = wake.lock()) t->cancel();
      });
    });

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
    last_frame_ = SteadyClock::now();
    subscribed_ = false;

    for (;;) {
      arm(main_);
      const auto deadline = ctx_.pace.after(last_frame_, keepalive_deadline_secs(keepalive_));
      const Event event = co_await next_event(deadline, *main_, nullptr);
      if (event == Event::stop) {
        main_->ws->close();
        co_return Status{};
      }
      if (event == Event::timer) {
        main_->ws->close();
        co_return fail(std::string(kKeepaliveTimeout));
      }
      last_frame_ = SteadyClock::now();
      ReadResult r = main_->take();
      if (!r) co_return fail("ws read: " + r.error());
      if (!*r) co_return fail("ws closed");
      const net::WsFrame& frame = **r;
      if (frame.kind == net::WsFrame::Kind::close) co_return fail("ws closed by server");
      // Pings are answered by the client itself; pongs and binary frames only move the deadline.
      if (frame.kind != net::WsFrame::Kind::text) continue;
      if (auto end = co_await on_text(frame.data)) co_return std::move(*end);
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
    // The read holds the client's connection, not the Link: dropping the Link closes the socket and so
    // ends the read.
    auto op = [weak, wake, pending = link->ws->read()]() mutable -> asio::awaitable<void> {
      ReadResult r = fail("read failed");
      try {
        r = co_await std::move(pending);
      } catch (const std::exception& e) {
        r = fail(e.what());
      }
      if (auto l = weak.lock()) {
        l->reading = false;
        l->ready = std::move(r);
        l->arrived = SteadyClock::now();
      }
      if (auto t = wake.lock()) t->cancel();
    };
    asio::co_spawn(strand_, std::move(op), asio::detached);
  }

  // The first ready source, looked at from a random start so that none has priority.
  asio::awaitable<Event> next_event(SteadyClock::time_point deadline, Link& link, Link* old) {
    for (;;) {
      const Event order[] = {Event::stop, Event::timer, Event::frame, Event::old_frame};
      const std::size_t n = old ? 4 : 3;
      const std::size_t start = random_below(n);
      for (std::size_t i = 0; i < n; ++i) {
        const Event e = order[(start + i) % n];
        // A frame that came in before the deadline shows the connection alive, however late this task
        // wakes to look at it (a busy machine): the deadline has not passed for it.
        const bool ready = e == Event::stop ? stop_.stopped()
                           : e == Event::timer
                               ? SteadyClock::now() >= deadline && !(link.ready && link.arrived < deadline)
                           : e == Event::frame ? link.ready.has_value()
                                               : old->ready.has_value();
        if (ready) co_return e;
      }
      wake_->expires_at(deadline);
      boost::system::error_code ec;
      co_await wake_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  void listening() {
    subscribed_ = true;
    state_->eventsub_listening.exchange(true);
    report_ads_status(app_, stop_, true, std::nullopt);
  }

  // Twitch may deliver a notification twice (around a reconnect in particular): the same message id
  // counts once.
  bool first_sighting(const WsEnvelope& env) {
    const auto& id = env.metadata.message_id.value;
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) return true;
    const auto& text = id.get_ref<const std::string&>();
    for (const auto& seen : seen_ids_)
      if (seen == text) return false;
    seen_ids_.push_back(text);
    if (seen_ids_.size() > kRememberedMessageIds) seen_ids_.pop_front();
    return true;
  }

  asio::awaitable<void> on_notification(const WsEnvelope& env) {
    if (!is_ad_break_notification(env) || !first_sighting(env)) co_return;
    co_await handle_ad_break_begin(app_, ctx_, state_, env.payload.value, "eventsub");
  }

  // Handles one text frame of the main connection; a value ends the call with it.
  asio::awaitable<std::optional<Status>> on_text(const std::string& text) {
    auto env = read_envelope(text);
    if (!env) co_return fail("bad ws json: " + env.error());
    const std::string& type = env->metadata.message_type;
    if (type == "session_welcome") {
      auto welcome = read_session_payload(env->payload.value);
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
    } else if (type == "notification") {
      co_await on_notification(*env);
    } else if (type == "revocation") {
      state_->eventsub_listening.exchange(false);
      report_ads_status(app_, stop_, false, std::string(kRevokedStatus));
      note_ad_triggers(app_, ctx_, "Twitch revoked the ad subscription — reconnect the bot.", "/settings");
      main_->ws->close();
      co_return fail("subscription revoked");
    } else if (type == "session_reconnect") {
      auto moved = read_session_payload(env->payload.value);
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

  // Opens the reconnect URL and, once it has welcomed us, makes it the connection. Twitch carries the
  // subscription over, so nothing is subscribed again. Until then the old socket still delivers ad-break
  // notifications; everything else it sends is let go.
  asio::awaitable<std::optional<Status>> switch_to(const std::string& url) {
    auto opened = co_await connect(url);
    if (!opened) co_return fail("reconnect connect failed: " + opened.error());
    auto fresh = std::make_shared<Link>(std::move(*opened));
    const auto limit = ctx_.pace.after(SteadyClock::now(), kReconnectWelcomeSecs);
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
      if (event == Event::old_frame) {
        ReadResult r = main_->take();
        if (r && *r && (*r)->kind == net::WsFrame::Kind::text)
          if (auto env = read_envelope((*r)->data); env && env->metadata.message_type == "notification")
            co_await on_notification(*env);
        continue;
      }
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
      if (!env) co_return fail("reconnect bad ws json: " + env.error());
      if (env->metadata.message_type != "session_welcome") continue;
      if (auto welcome = read_session_payload(env->payload.value))
        if (auto k = welcome->session.keepalive_timeout_seconds; k && *k != 0) keepalive_ = *k;
      main_->ws->close();
      main_ = std::move(fresh);
      last_frame_ = SteadyClock::now();
      listening();
      co_return std::nullopt;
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
  SteadyClock::time_point last_frame_;
  bool subscribed_ = false;
  std::deque<std::string> seen_ids_;
};

}  // namespace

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

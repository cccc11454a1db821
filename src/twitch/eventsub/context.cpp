#include "twitch/eventsub/context.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/activity.hpp"
#include "core/status.hpp"

namespace wavelark::twitch::eventsub {

namespace asio = boost::asio;

SteadyClock::duration Pace::span(std::uint64_t seconds) const {
  using Rep = SteadyClock::duration::rep;
  const auto unit = std::chrono::duration_cast<SteadyClock::duration>(second).count();
  const Rep max = std::numeric_limits<Rep>::max();
  if (unit <= 0) return SteadyClock::duration::zero();
  if (seconds > static_cast<std::uint64_t>(max / unit)) return SteadyClock::duration::max();
  return SteadyClock::duration(static_cast<Rep>(seconds) * unit);
}

SteadyClock::time_point Pace::after(SteadyClock::time_point from, std::uint64_t seconds) const {
  const auto d = span(seconds);
  if (d > SteadyClock::time_point::max() - from) return SteadyClock::time_point::max();
  return from + d;
}

std::uint64_t AdsContext::now_unix() const {
  if (unix_now) return unix_now();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

SteadyClock::time_point AdsContext::now_steady() const { return clock ? clock->now() : SteadyClock::now(); }

void AdsNotes::push(const core::App& app, std::string_view detail, std::string_view path) {
  {
    std::lock_guard lock(mu_);
    if (last_ == detail) return;
    last_ = detail;
  }
  activity::push(app, "automation", "Ad triggers", detail, path);
}

void note_ad_triggers(const core::App& app, const AdsContext& ctx, std::string_view detail, std::string_view path) {
  if (ctx.notes)
    ctx.notes->push(app, detail, path);
  else
    activity::push(app, "automation", "Ad triggers", detail, path);
}

// ---- waiters ----

namespace {

// Callbacks called from any thread, whose subscriptions end for good: once a subscription's end returns,
// its callback is neither running nor held by a call in flight. The callbacks own strands and timers of
// an io_context that may be destroyed right after (a session that ended, a test's own loop), so a copy
// kept alive by a concurrent call would outlive it. An end from inside a callback does not wait for itself.
class WaiterList {
 public:
  std::shared_ptr<void> add(std::shared_ptr<WaiterList> self, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    const std::uint64_t id = ++next_id_;
    waiters_.emplace_back(id, std::move(fn));
    std::weak_ptr<WaiterList> weak = self;
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
      if (auto list = weak.lock()) list->remove(id);
    });
  }

  // Calls every callback; with `once`, each is dropped as well (a second call finds none).
  void call_all(bool once) {
    std::unique_lock calling(calling_mu_);
    caller_ = std::this_thread::get_id();
    {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard lock(mu_);
        for (auto& [id, fn] : waiters_) now.push_back(fn);
        if (once) waiters_.clear();
      }
      for (auto& fn : now) fn();
    }  // the copies go before the next end may return
    caller_.store(std::thread::id{});
  }

 private:
  void remove(std::uint64_t id) {
    std::unique_lock<std::mutex> calling;
    if (caller_.load() != std::this_thread::get_id()) calling = std::unique_lock(calling_mu_);
    std::lock_guard lock(mu_);
    std::erase_if(waiters_, [id](const auto& w) { return w.first == id; });
  }

  std::mutex calling_mu_;  // held while callbacks run
  std::atomic<std::thread::id> caller_{};
  std::mutex mu_;
  std::uint64_t next_id_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters_;
};

}  // namespace

// ---- StopWatch ----

struct StopWatch::Shared {
  std::mutex mu;
  bool stopped = false;
  std::shared_ptr<WaiterList> waiters = std::make_shared<WaiterList>();

  void fire() {
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    waiters->call_all(true);
  }
};

StopWatch::StopWatch(core::StopReceiver rx) : s_(std::make_shared<Shared>()) {
  std::weak_ptr<Shared> weak = s_;
  rx.on_stop([weak] {
    if (auto s = weak.lock()) s->fire();
  });
}

StopWatch::~StopWatch() = default;

bool StopWatch::stopped() const {
  std::lock_guard lock(s_->mu);
  return s_->stopped;
}

std::shared_ptr<void> StopWatch::subscribe(std::function<void()> wake) {
  std::unique_lock lock(s_->mu);
  if (s_->stopped) {
    lock.unlock();
    wake();
    return nullptr;
  }
  // Added under the lock that fire() takes first: a waiter is either called by it or sees `stopped`.
  return s_->waiters->add(s_->waiters, std::move(wake));
}

asio::awaitable<bool> AdsContext::pause(StopWatch& stop, std::uint64_t seconds, Bell* bell) const {
  const auto until = pace.after(now_steady(), seconds);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto body = [this, &stop, until, bell, strand]() -> asio::awaitable<bool> {
    auto timer = std::make_shared<asio::steady_timer>(strand);
    auto rung = std::make_shared<bool>(false);
    std::weak_ptr<asio::steady_timer> weak = timer;
    auto wake = [strand, weak] {
      asio::post(strand, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    };
    auto on_stop = stop.subscribe(wake);
    auto on_move = clock ? clock->moved().subscribe(wake) : nullptr;
    auto on_bell = bell ? bell->subscribe([strand, weak, rung] {
      asio::post(strand, [weak, rung] {
        *rung = true;
        if (auto t = weak.lock()) t->cancel();
      });
    })
                        : nullptr;
    // Checked and armed in one step on the strand: a wake posted in between cancels the armed wait.
    while (!stop.stopped() && !*rung && now_steady() < until) {
      // A driven clock wakes the wait when it moves; real time needs a real timer.
      timer->expires_at(clock ? SteadyClock::time_point::max() : until);
      boost::system::error_code ec;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return stop.stopped();
  };
  co_return co_await asio::co_spawn(strand, body, asio::use_awaitable);
}

// ---- Bell ----

struct Bell::Shared {
  std::shared_ptr<WaiterList> waiters = std::make_shared<WaiterList>();
};

Bell::Bell() : s_(std::make_shared<Shared>()) {}

void Bell::ring() { s_->waiters->call_all(false); }

std::shared_ptr<void> Bell::subscribe(std::function<void()> wake) {
  return s_->waiters->add(s_->waiters, std::move(wake));
}

// ---- SeenMessages ----

bool SeenMessages::first(const std::string& id, std::uint64_t now_unix) {
  if (id.size() > kMaxIdBytes) return true;
  std::lock_guard lock(mu_);
  while (!order_.empty() && (order_.size() >= kMaxIds || now_unix > order_.front().second + kKeepSecs)) {
    ids_.erase(order_.front().first);
    order_.pop_front();
  }
  if (!ids_.insert(id).second) return false;
  order_.emplace_back(id, now_unix);
  return true;
}

void report_ads_status(core::App& app, const StopWatch& stop, bool listening, std::optional<std::string> error) {
  auto state = app.state();
  if (!state) return;
  // Decided and written in one hold of the status lock (then the bot lock, the order the bot start
  // uses), so no start or stop slips in between.
  auto status = state->status.lock();
  // Stopped while the bot holds a sender: a newer start has replaced this one, and the status is its now.
  // (After a disconnect the bot holds none, and this task reports its own end.)
  if (stop.stopped() && state->bot.lock()->stop_tx.has_value()) return;
  status->ads_listening = listening;
  status->ads_error = std::move(error);
  core::emit_status_changed(app, *status);
}

}  // namespace wavelark::twitch::eventsub

/*
 * Turns each play into one JSON text and copies it into the queue of every live subscription. The
 * publisher only queues and fires callbacks; a subscriber drains its queue with try_next and, once
 * it is empty, arms on_ready again, since a callback is used up when it fires. The hub's list lock
 * and a subscription's lock are never held together. Failures travel the other way, from a page's
 * report to stderr and the listener.
 */
#include "overlay/overlay_hub.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace wavelark::overlay {

std::string to_json(const OverlayPlayEvent& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["name"] = e.name;
  j["mediaType"] = e.media_type;
  j["url"] = e.url;
  j["durationMs"] = e.duration_ms;
  j["volume"] = e.volume;
  j["gridX"] = e.grid_x;
  j["gridY"] = e.grid_y;
  j["gridW"] = e.grid_w;
  j["gridH"] = e.grid_h;
  j["alwaysShow"] = e.always_show;
  j["chromaKey"] = e.chroma_key;
  j["chromaTolerance"] = e.chroma_tolerance;
  // With `replace`, invalid UTF-8 in a clip's name becomes U+FFFD; the default handler would throw
  // out of publish.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool OverlaySubscription::try_next(std::string& out, std::uint64_t& lagged) {
  std::lock_guard lock(mu_);
  // The count is handed over and reset even when the queue is empty, so each drop is reported
  // once.
  lagged = lagged_;
  lagged_ = 0;
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void OverlaySubscription::on_ready(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  // Checked under the lock that broadcast queues under, so a text arriving between an empty
  // try_next and this call is not missed. `fn` runs unlocked because it may call back into this
  // subscription.
  if (!queue_.empty()) {
    lock.unlock();
    fn();
    return;
  }
  ready_ = std::move(fn);
}

void OverlaySubscription::on_overflow(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  overflow_ = std::move(fn);
}

void OverlayHub::publish(const OverlayPlayEvent& event) { broadcast(to_json(event)); }

void OverlayHub::broadcast(std::string text) {
  // One publish at a time, so every page sees concurrent plays in the same order. Held only while the
  // text is queued; nothing here waits for a page.
  std::lock_guard order(publish_mu_);
  std::vector<std::shared_ptr<OverlaySubscription>> live;
  {
    std::lock_guard lock(mu_);
    // Drops dead subscriptions and takes strong references to the rest, which keep them alive
    // after mu_ is released.
    std::erase_if(subs_, [&](const std::weak_ptr<OverlaySubscription>& w) {
      auto s = w.lock();
      if (!s) return true;
      live.push_back(std::move(s));
      return false;
    });
  }
  for (auto& s : live) {
    std::function<void()> ready, overflow;
    {
      std::lock_guard lock(s->mu_);
      s->queue_.push_back(text);
      // With 64 waiting, a new text makes 65: the oldest goes, lagged_ becomes 1, and the next
      // try_next returns the second oldest.
      while (s->queue_.size() > kCapacity) {
        s->queue_.pop_front();
        ++s->lagged_;
        overflow = std::move(s->overflow_);
        s->overflow_ = nullptr;
      }
      ready = std::move(s->ready_);
      s->ready_ = nullptr;
    }
    // Called without the subscription's lock but still under publish_mu_, so a callback must not
    // publish.
    if (overflow) overflow();
    if (ready) ready();
  }
}

std::shared_ptr<OverlaySubscription> OverlayHub::subscribe() {
  auto s = std::make_shared<OverlaySubscription>();
  std::lock_guard lock(mu_);
  // The hub keeps only a weak reference: dropping the returned pointer ends the subscription.
  subs_.push_back(s);
  return s;
}

std::size_t OverlayHub::subscriber_count() {
  std::lock_guard lock(mu_);
  std::erase_if(subs_, [](const auto& w) { return w.expired(); });
  return subs_.size();
}

namespace {

std::string_view kind_text(PagePlayFailure::Kind kind) {
  switch (kind) {
    case PagePlayFailure::Kind::unsupported:
      return "its format or codec is not supported";
    case PagePlayFailure::Kind::decode:
      return "decoding failed";
    case PagePlayFailure::Kind::network:
      return "the file could not be fetched";
    case PagePlayFailure::Kind::image:
      return "the image did not load";
  }
  return "";
}

}  // namespace

void OverlayHub::report_play_failure(const PagePlayFailure& failure) {
  const std::string id = failure.clip_id.empty() ? std::string("(unknown)") : failure.clip_id;
  const auto why = kind_text(failure.kind);
  std::fprintf(stderr, "overlay: a page could not play clip %s: %.*s\n", id.c_str(), static_cast<int>(why.size()),
               why.data());
  if (play_failure_listener_) play_failure_listener_(failure);
}

void OverlayHub::set_play_failure_listener(std::function<void(const PagePlayFailure&)> listener) {
  play_failure_listener_ = std::move(listener);
}

std::optional<std::string> OverlayHub::failure() const {
  std::lock_guard lock(failure_mu_);
  return failure_;
}

void OverlayHub::set_failure(std::string reason) {
  std::lock_guard lock(failure_mu_);
  failure_ = std::move(reason);
}

}  // namespace wavelark::overlay

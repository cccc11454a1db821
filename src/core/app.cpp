/*
 * Passes events to the shell, starts work that needs the registered state, and keeps the last
 * keychain answer up to date. An event goes straight out unless its thread has an open hold, which
 * collects it until the outermost hold ends. Callbacks queue under `waiting_mu_` until the state
 * arrives, and a posted loop refreshes the keychain answer under `keychain_mu_`. Both locks are
 * released before a callback, a keychain look or an event runs, so that code may call back into
 * the App.
 */
#include "core/app.hpp"

#include "net/refresh_gate.hpp"

namespace wavelark::core {

namespace {
thread_local std::vector<std::pair<std::string, std::string>>* held_events = nullptr;
}  // namespace

void App::emit(std::string_view event, std::string payload_json) const {
  if (held_events) {
    held_events->emplace_back(event, std::move(payload_json));
    return;
  }
  shell_.emit(event, std::move(payload_json));
}

App::EventHold::EventHold(const App& app) : app_(app) {
  if (!held_events) held_events = &held_;
}

App::EventHold::~EventHold() {
  // An inner hold never became the target, so its own list is empty and the outer one keeps
  // collecting.
  if (held_events != &held_) return;
  held_events = nullptr;
  for (auto& [event, payload] : held_) app_.shell_.emit(event, std::move(payload));
}

App::App(core::Shell& shell, net::Runtime& runtime)
    : shell_(shell),
      runtime_(runtime),
      bot_refresh_gate_(std::make_shared<net::RefreshGate>()),
      ads_refresh_gate_(std::make_shared<net::RefreshGate>()) {}

App::~App() { runtime_.stop(); }

void App::set_ads_tokens_check(std::function<Result<bool>()> check) {
  std::lock_guard lock(keychain_mu_);
  ads_tokens_check_ = std::move(check);
  keychain_ = {};
  keychain_looked_ = false;
}

App::KeychainView App::keychain_view(bool look_again) {
  std::lock_guard lock(keychain_mu_);
  if (!ads_tokens_check_) return {KeychainView::Phase::ready, false, ""};
  // A failed look stands until the streamer asks again; a good answer is given at once and looked at again
  // behind it, since sign-ins, sign-outs and revocations change what the keychain holds. Every such read is
  // followed by a look that starts after it (one at a time: a read during a look asks for one more).
  if (keychain_looked_ && keychain_.phase == KeychainView::Phase::failed && !look_again) return keychain_;
  if (keychain_looking_) {
    // Reads that arrive while a ready answer is rechecked share one extra look: three such reads
    // set the flag once. During `checking` no extra is asked for, since the caller is told to wait
    // for this look's result.
    if (keychain_.phase != KeychainView::Phase::checking) keychain_look_more_ = true;
    return keychain_;
  }
  keychain_looking_ = true;
  keychain_looked_ = true;
  if (keychain_.phase != KeychainView::Phase::ready) keychain_.phase = KeychainView::Phase::checking;
  runtime_.post([this, check = ads_tokens_check_] {
    for (;;) {
      Result<bool> answer = fail(std::string("The keychain could not be asked."));
      try {
        answer = check();
      } catch (const std::exception& e) {
        answer = fail(std::string(e.what()));
      }
      const KeychainView seen = answer ? KeychainView{KeychainView::Phase::ready, *answer, ""}
                                       : KeychainView{KeychainView::Phase::failed, false, answer.error()};
      bool changed, again;
      {
        std::lock_guard lock(keychain_mu_);
        changed =
            seen.phase != keychain_.phase || seen.ads_tokens != keychain_.ads_tokens || seen.error != keychain_.error;
        keychain_ = seen;
        // Decided under the same lock that clears `keychain_looking_`, so a read either gets its
        // extra look from this loop or starts a new one. A failure drops the request.
        again = keychain_look_more_ && seen.phase == KeychainView::Phase::ready;
        keychain_look_more_ = false;
        keychain_looking_ = again;
      }
      if (changed) emit("keychain-changed", "null");
      if (!again) return;
    }
  });
  return keychain_;
}

void App::register_state(std::shared_ptr<AppState> s) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(waiting_mu_);
    std::atomic_store(&state_, std::move(s));
    ready.swap(waiting_);
  }
  for (auto& fn : ready) fn();
}

void App::once_state(std::function<void()> fn) {
  {
    // Checking and queueing share the lock with `register_state`; otherwise `fn` could be queued
    // just after the swap and never run.
    std::lock_guard lock(waiting_mu_);
    if (!std::atomic_load(&state_)) {
      waiting_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace wavelark::core

#include "core/app.hpp"

#include "net/refresh_gate.hpp"

namespace wavelark::core {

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
  if (keychain_looking_ || keychain_.phase == KeychainView::Phase::ready) return keychain_;
  if (keychain_looked_ && !look_again) return keychain_;
  keychain_looking_ = true;
  keychain_looked_ = true;
  keychain_.phase = KeychainView::Phase::checking;
  runtime_.post([this, check = ads_tokens_check_] {
    Result<bool> answer = fail(std::string("The keychain could not be asked."));
    try {
      answer = check();
    } catch (const std::exception& e) {
      answer = fail(std::string(e.what()));
    }
    {
      std::lock_guard lock(keychain_mu_);
      keychain_looking_ = false;
      if (answer)
        keychain_ = {KeychainView::Phase::ready, *answer, ""};
      else
        keychain_ = {KeychainView::Phase::failed, false, answer.error()};
    }
    emit("keychain-changed", "null");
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
    std::lock_guard lock(waiting_mu_);
    if (!std::atomic_load(&state_)) {
      waiting_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace wavelark::core

#pragma once
// The application handle: what every command, task and local-server handler receives. Through it they
// reach the shell (events, window), the async runtime and the registered AppState.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "core/app_state.hpp"
#include "core/shell.hpp"
#include "net/runtime.hpp"

namespace wavelark::net {
class RefreshGate;
}

namespace wavelark::core {

class App {
 public:
  App(core::Shell& shell, net::Runtime& runtime);
  // Stops the runtime (joining its threads) before anything of the App goes: its tasks hold the App, so
  // none may still run once it ends, on whatever path it ends.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  core::Shell& shell() const { return shell_; }
  net::Runtime& runtime() const { return runtime_; }

  // The registered state; null before set-up registers it.
  std::shared_ptr<AppState> state() const { return std::atomic_load(&state_); }
  void register_state(std::shared_ptr<AppState> s) { std::atomic_store(&state_, std::move(s)); }

  // The one gate every refresh of the bot's token goes through (Twitch's refresh tokens are single-use).
  const std::shared_ptr<net::RefreshGate>& bot_refresh_gate() const { return bot_refresh_gate_; }
  // The same for the streamer's ad token, shared by every start's EventSub connection and poller.
  const std::shared_ptr<net::RefreshGate>& ads_refresh_gate() const { return ads_refresh_gate_; }

  void emit(std::string_view event, std::string payload_json) const { shell_.emit(event, std::move(payload_json)); }

  // Whether the streamer's ad access token is in the keychain. The Twitch module provides the answer; it is
  // plugged in where the application is put together, so the core does not depend on it.
  bool ads_tokens_present() const { return ads_tokens_present_ ? ads_tokens_present_() : false; }
  void set_ads_tokens_check(std::function<bool()> check) { ads_tokens_present_ = std::move(check); }

  // Services that modules above the core attach to the application, one per type (for example the Twitch
  // context, so that every Twitch operation of one application shares one HTTPS client and keychain).
  // Attaching again replaces the service.
  template <class T>
  void attach(std::shared_ptr<T> service) {
    std::lock_guard lock(services_mu_);
    services_[std::type_index(typeid(T))] = std::move(service);
  }
  template <class T>
  std::shared_ptr<T> attached() const {
    std::lock_guard lock(services_mu_);
    auto it = services_.find(std::type_index(typeid(T)));
    return it == services_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  core::Shell& shell_;
  net::Runtime& runtime_;
  std::shared_ptr<AppState> state_;
  std::function<bool()> ads_tokens_present_;
  std::shared_ptr<net::RefreshGate> bot_refresh_gate_;
  std::shared_ptr<net::RefreshGate> ads_refresh_gate_;
  mutable std::mutex services_mu_;
  std::map<std::type_index, std::shared_ptr<void>> services_;
};

}  // namespace wavelark::core

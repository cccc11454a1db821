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
#include <vector>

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
  // Registers the state, then runs what waited for it (see `once_state`), in the order it was queued.
  void register_state(std::shared_ptr<AppState> s);
  // Runs `fn` now when the state is registered, else right after `register_state` (on that thread).
  // The window asks for its records while a start-up question about the database may still be open;
  // those requests wait for the answer instead of failing with an error that a retry cannot mend.
  void once_state(std::function<void()> fn);

  // The one gate every refresh of the bot's token goes through (Twitch's refresh tokens are single-use).
  const std::shared_ptr<net::RefreshGate>& bot_refresh_gate() const { return bot_refresh_gate_; }
  // The same for the streamer's ad token, shared by every start's EventSub connection and poller.
  const std::shared_ptr<net::RefreshGate>& ads_refresh_gate() const { return ads_refresh_gate_; }

  // To the window, at once, or when the calling thread's open `EventHold` ends.
  void emit(std::string_view event, std::string payload_json) const;

  // Events emitted on the constructing thread while it lives go out, in order, when it ends. Work that
  // commits at its end (a batch of chat lines) holds its events: a page that rereads on an event must find
  // what the event announces already stored. An inner hold leaves its events to the outer one.
  class EventHold {
   public:
    explicit EventHold(const App& app);
    ~EventHold();
    EventHold(const EventHold&) = delete;
    EventHold& operator=(const EventHold&) = delete;

   private:
    const App& app_;
    std::vector<std::pair<std::string, std::string>> held_;
  };

  // What the keychain last answered about the streamer's ad access token. Asking never waits: a locked
  // keyring's unlock prompt may stay open for as long as the person likes. The first ask starts one look
  // on a runtime thread and says `checking`; a look whose answer differs from the last emits
  // "keychain-changed". A good answer is given at once and looked at again behind it (sign-ins, sign-outs
  // and revocations change what is stored). A failed look (locked, dismissed, no keychain) stands until
  // someone asks with `look_again` (the window's Retry).
  struct KeychainView {
    enum class Phase { checking, ready, failed } phase = Phase::checking;
    bool ads_tokens = false;  // meaningful when ready
    std::string error;        // what to tell the streamer when failed
  };
  KeychainView keychain_view(bool look_again = false);
  // The Twitch module provides the look (whether the ad token is stored, or the keychain's error text); it
  // is plugged in where the application is put together, so the core does not depend on it. Without one
  // the keychain holds nothing.
  void set_ads_tokens_check(std::function<Result<bool>()> check);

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
  std::mutex waiting_mu_;
  std::vector<std::function<void()>> waiting_;  // what waits for the state
  std::function<Result<bool>()> ads_tokens_check_;
  std::mutex keychain_mu_;
  KeychainView keychain_;
  bool keychain_looking_ = false;
  bool keychain_look_more_ = false;
  bool keychain_looked_ = false;
  std::shared_ptr<net::RefreshGate> bot_refresh_gate_;
  std::shared_ptr<net::RefreshGate> ads_refresh_gate_;
  mutable std::mutex services_mu_;
  std::map<std::type_index, std::shared_ptr<void>> services_;
};

}  // namespace wavelark::core

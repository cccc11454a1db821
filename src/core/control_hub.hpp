#pragma once
// The control API's shared state: the on/off switch, the access token and the port it listens on.
// Shared by reference count between AppState and the control server.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wavelark::core {

class ControlHub {
 public:
  ControlHub(std::uint16_t port, bool enabled, std::string token)
      : enabled_(enabled), token_(std::move(token)), port_(port) {}

  static std::shared_ptr<ControlHub> create(std::uint16_t port, bool enabled, std::string token) {
    return std::make_shared<ControlHub>(port, enabled, std::move(token));
  }

  bool enabled() const { return enabled_.load(); }
  void set_enabled(bool on) { enabled_.store(on); }

  void set_token(std::string token) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
  }
  std::string token_snapshot() const {
    std::lock_guard lock(mu_);
    return token_;
  }

  std::uint16_t port() const { return port_; }

  // Why the control API is not serving, in words for the streamer (what happened, what to do); none while
  // it serves. The server task sets it when it cannot take its port or stops serving.
  std::optional<std::string> failure() const {
    std::lock_guard lock(mu_);
    return failure_;
  }
  void set_failure(std::string reason) {
    std::lock_guard lock(mu_);
    failure_ = std::move(reason);
  }

  // What an application reset does to the control: switched off and the token forgotten, so a plugin
  // still holding the old token is refused until the streamer turns the control on again (which makes a
  // new token, the stored one having been deleted with every other setting).
  void reset() {
    set_enabled(false);
    set_token({});
  }

 private:
  std::atomic<bool> enabled_;
  mutable std::mutex mu_;
  std::string token_;
  std::optional<std::string> failure_;
  const std::uint16_t port_;
};

}  // namespace wavelark::core

#pragma once
// Runs at most one piece of work at a time; callers that arrive while it runs wait for it and receive
// its result instead of starting their own. It also remembers how the last run failed, so that every
// caller learns the same thing from the one gate: a refusal stands for the credential that was refused,
// and a passing failure holds further tries off for a while.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace wavelark::net {

class RefreshGate {
 public:
  using Work = std::function<boost::asio::awaitable<Result<std::string>>()>;
  using Clock = std::chrono::steady_clock;
  // Told (outside the gate's lock) when a hold is put on a credential: `final` for a refusal.
  using HoldListener = std::function<void(const std::string& error, bool final)>;
  // Told (outside the gate's lock) when a passing hold ended with a success.
  using ReleaseListener = std::function<void(const std::string& error)>;

  // Runs `work` unless a run is under way, in which case it waits for that run's result. `work` must
  // not throw (a thrown exception becomes its what() text).
  boost::asio::awaitable<Result<std::string>> run(Work work);

  // Remembers that renewing `credential` failed with `error`: for good when `until` is empty (the
  // credential was refused), else until then. One credential is remembered at a time.
  void hold(std::string credential, std::string error, std::optional<Clock::time_point> until);
  // A renewal succeeded: whatever was held is forgotten.
  void release();
  // The remembered failure while it stands for `credential` at `now`; none otherwise.
  std::optional<std::string> held(std::string_view credential, Clock::time_point now) const;
  // Passing failures in a row since the last success or refusal.
  unsigned passing_failures() const;

  void set_hold_listener(HoldListener listener);
  void set_release_listener(ReleaseListener listener);

 private:
  struct Flight;
  mutable std::mutex mu_;
  std::shared_ptr<Flight> flight_;
  std::string held_credential_;
  std::string held_error_;
  std::optional<Clock::time_point> held_until_;
  bool holding_ = false;
  unsigned passing_failures_ = 0;
  HoldListener on_hold_;
  ReleaseListener on_release_;
};

}  // namespace wavelark::net

#pragma once
// Waiting in a test for what another thread does: the condition is asked again every few milliseconds
// until it holds, and the limit is only there so a fault fails instead of hanging (generous, for loaded
// machines: a passing test never waits for it).
#include <chrono>
#include <thread>

namespace wavelark::test_support {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace wavelark::test_support

// A failure at a GLib callback boundary is caught there and handed on to become the crash record.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/callback_guard.hpp"

namespace wavelark::shell {
namespace {

TEST(CallbackGuard, CatchesWhatEscapesAndAnswersTheFallback) {
  std::vector<std::string> reported;
  set_callback_failure_handler([&](std::string text) { reported.push_back(std::move(text)); });

  guarded("page request", [] { throw std::runtime_error("no such row"); });
  EXPECT_EQ(guarded(
                "navigation", []() -> int { throw 42; }, 7),
            7);
  EXPECT_EQ(guarded(
                "navigation", [] { return 1; }, 7),
            1);
  bool ran = false;
  guarded("start-up", [&] { ran = true; });

  set_callback_failure_handler(nullptr);
  EXPECT_TRUE(ran);
  EXPECT_EQ(reported, (std::vector<std::string>{"page request: no such row", "navigation: unknown failure"}));
}

}  // namespace
}  // namespace wavelark::shell

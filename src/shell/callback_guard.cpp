/*
 * Turns an exception caught at a callback boundary into one line of text and passes it to the
 * handler set earlier, or prints it to stderr when there is none. The handler is one process-wide
 * function behind a mutex, so setting and reporting may happen on different threads.
 */
#include "shell/callback_guard.hpp"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace wavelark::shell {

namespace {

std::mutex& mu() {
  static std::mutex m;
  return m;
}

std::function<void(std::string)>& handler() {
  static std::function<void(std::string)> h;
  return h;
}

}  // namespace

void set_callback_failure_handler(std::function<void(std::string)> h) {
  std::lock_guard lock(mu());
  handler() = std::move(h);
}

void report_callback_failure(const char* where, std::exception_ptr failure) noexcept {
  std::string text = std::string(where) + ": ";
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    text += e.what();
  } catch (...) {
    text += "unknown failure";
  }
  try {
    std::function<void(std::string)> h;
    {
      // Copied under the lock but called after its release, so a handler that itself calls
      // set_callback_failure_handler does not deadlock.
      std::lock_guard lock(mu());
      h = handler();
    }
    if (h) {
      h(std::move(text));
      return;
    }
  } catch (...) {
  }
  // No shell to end: still leave a trace rather than nothing.
  std::fprintf(stderr, "wavelark: %s\n", text.c_str());
}

}  // namespace wavelark::shell

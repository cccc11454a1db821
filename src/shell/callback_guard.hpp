#pragma once
// Every function GLib, GTK or WebKit calls back runs under a guard: an exception must never unwind through
// their C frames (that is undefined behaviour and ends the program without a trace). A failure caught
// there is handed to the shell, which ends the event loop so that the failure becomes the crash record.
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace wavelark::shell {

// Receives "<where>: <what>" for a failure caught at a callback boundary. Set by the running shell; the
// first failure counts.
void set_callback_failure_handler(std::function<void(std::string)> handler);
void report_callback_failure(const char* where, std::exception_ptr failure) noexcept;

// Runs `fn`; on an exception reports it.
template <class F>
void guarded(const char* where, F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    report_callback_failure(where, std::current_exception());
  }
}

// The same for a callback that answers: on an exception the answer is `fallback` (what the C side expects
// when nothing was done).
template <class R, class F>
R guarded(const char* where, F&& fn, R fallback) noexcept {
  try {
    return fn();
  } catch (...) {
    report_callback_failure(where, std::current_exception());
  }
  return fallback;
}

}  // namespace wavelark::shell

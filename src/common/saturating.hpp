#pragma once
// Time arithmetic on user-given numbers (cooldowns, durations, intervals) that saturates instead of
// overflowing: a huge value means "far away", never a wrap into the past or a negative wait.
#include <chrono>
#include <cstdint>
#include <limits>

namespace wavelark::sat {

inline std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// The latest and earliest instants the system clock (nanoseconds since 1970) and the RFC 3339 texts hold
// comfortably: 1970-01-01 and 2200-01-01.
inline constexpr std::int64_t kMinUnixSeconds = 0;
inline constexpr std::int64_t kMaxUnixSeconds = 7'258'118'400;

// t plus `minutes`, kept between kMinUnixSeconds and kMaxUnixSeconds.
inline std::chrono::system_clock::time_point add_minutes(std::chrono::system_clock::time_point t,
                                                         std::int64_t minutes) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(t);
  const auto fraction = t - whole;
  const auto secs = add(whole.time_since_epoch().count(), mul(minutes, 60));
  if (secs <= kMinUnixSeconds) return system_clock::time_point(seconds(kMinUnixSeconds));
  if (secs >= kMaxUnixSeconds) return system_clock::time_point(seconds(kMaxUnixSeconds));
  return system_clock::time_point(seconds(secs)) + fraction;
}

}  // namespace wavelark::sat

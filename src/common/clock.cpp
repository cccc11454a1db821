/*
 * Converts between nanosecond time points and RFC 3339 text. Both writers share one formatter and
 * differ only in the offset they apply; UTC is written as "+00:00", not "Z". The parser walks the
 * text once with a shared position, checks the ranges, then subtracts the offset to reach UTC. It
 * accepts what the formatter writes, and also "Z", a blank or lower-case "t" between date and
 * time, and fractions of any length.
 */
#include "common/clock.hpp"

#include <fmt/format.h>
#include <cstdint>
#include <ctime>
#include <limits>
#include <type_traits>

namespace wavelark::clock {
namespace {

// Picks the shortest of zero, three, six or nine digits that loses nothing: 500'000'000 gives
// ".500" and 1'500'000 gives ".001500".
std::string fraction_text(long nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string format(TimePoint t, bool local) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long nanos = static_cast<long>(ns % 1'000'000'000);
  // Division truncates toward zero, so times before 1970 leave a negative remainder. Half a second
  // before the epoch gives 0 and -500'000'000, which becomes second -1 plus 500'000'000, printed
  // as 23:59:59.500.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  std::tm tm{};
  long offset = 0;
  if (local) {
    localtime_r(&secs, &tm);
    offset = tm.tm_gmtoff;
  } else {
    gmtime_r(&secs, &tm);
  }
  const char sign = offset < 0 ? '-' : '+';
  // The sign is split off first so that hours and minutes both print as positive: -12600 gives
  // "-03:30".
  const long abs_off = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction_text(nanos), sign, abs_off / 3600,
                     (abs_off % 3600) / 60);
}

}  // namespace

std::string rfc3339_utc(TimePoint t) { return format(t, false); }
std::string now_rfc3339_utc() { return rfc3339_utc(std::chrono::system_clock::now()); }
std::string rfc3339_local(TimePoint t) { return format(t, true); }
std::string now_rfc3339_local() { return rfc3339_local(std::chrono::system_clock::now()); }

// Writes `out` only on success; a refused text leaves it as it was.
bool parse_rfc3339(const std::string& text, TimePoint& out) {
  // Fixed-width fields of digits only: a blank, a sign or a short field makes the text something else.
  std::size_t i = 0;
  auto digits = [&](std::size_t n, int& value) {
    if (i + n > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  auto literal = [&](char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!digits(4, y) || !literal('-') || !digits(2, mo) || !literal('-') || !digits(2, d)) return false;
  if (i >= text.size() || (text[i] != 'T' && text[i] != 't' && text[i] != ' ')) return false;
  ++i;
  if (!digits(2, h) || !literal(':') || !digits(2, mi) || !literal(':') || !digits(2, s)) return false;
  long nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int count = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits after the ninth are read but dropped, so the time is cut to the nanosecond, not
      // rounded.
      if (count < 9) {
        nanos = nanos * 10 + (text[i] - '0');
        ++count;
      }
      ++i;
    }
    if (count == 0) return false;
    // Scales a short fraction up to nanoseconds: ".5" is 5 after one digit, and eight more steps
    // make it 500'000'000.
    for (; count < 9; ++count) nanos *= 10;
  }
  long offset = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    const bool west = text[i] == '-';
    ++i;
    int oh, om;
    if (!digits(2, oh) || !literal(':') || !digits(2, om) || oh > 23 || om > 59) return false;
    // East is positive and is subtracted below, so 12:00:00+02:00 becomes 10:00:00 UTC.
    offset = (oh * 3600L + om * 60L) * (west ? -1 : 1);
  } else {
    return false;
  }
  // Anything left after the offset, even a blank, refuses the text.
  if (i != text.size()) return false;
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  // A second of 60 is simply added, so 23:59:60 becomes midnight of the next day.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return false;  // 60: a leap second
  const std::int64_t secs =
      std::int64_t{std::chrono::sys_days{date}.time_since_epoch().count()} * 86'400 + h * 3600L + mi * 60L + s - offset;
  // The clock counts nanoseconds in 64 bits (1677-09-21 … 2262-04-11): a time outside that cannot be held,
  // and refusing it beats wrapping it into some other time.
  static_assert(std::is_same_v<TimePoint::duration, std::chrono::nanoseconds>);
  // The product is formed in 128 bits because a year such as 9999 would overflow 64 bits before
  // the range check could see it.
  const __int128 count = static_cast<__int128>(secs) * 1'000'000'000 + nanos;
  if (count < std::numeric_limits<std::int64_t>::min() || count > std::numeric_limits<std::int64_t>::max())
    return false;
  out = TimePoint(TimePoint::duration(static_cast<std::int64_t>(count)));
  return true;
}

}  // namespace wavelark::clock

#include "common/clock.hpp"

#include <ctime>
#include <fmt/format.h>

namespace wavelark::clock {
namespace {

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
  const long abs_off = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction_text(nanos), sign, abs_off / 3600,
                     (abs_off % 3600) / 60);
}

}  // namespace

std::string rfc3339_utc(TimePoint t) { return format(t, false); }
std::string now_rfc3339_utc() { return rfc3339_utc(std::chrono::system_clock::now()); }
std::string rfc3339_local(TimePoint t) { return format(t, true); }
std::string now_rfc3339_local() { return rfc3339_local(std::chrono::system_clock::now()); }

bool parse_rfc3339(const std::string& text, TimePoint& out) {
  int y, mo, d, h, mi, s;
  char tsep;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &tsep, &h, &mi, &s, &consumed) != 7)
    return false;
  if (tsep != 'T' && tsep != 't' && tsep != ' ') return false;
  std::size_t i = static_cast<std::size_t>(consumed);
  long nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (text[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return false;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  long offset = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i + 6 == text.size() && (text[i] == '+' || text[i] == '-') && text[i + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return false;
    offset = (oh * 3600L + om * 60L) * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return false;
  }
  if (i != text.size()) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::time_t secs = timegm(&tm) - offset;
  out = TimePoint(std::chrono::seconds(secs)) +
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(nanos));
  return true;
}

}  // namespace wavelark::clock

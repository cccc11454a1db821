/*
 * Checks time stamps by taking instants through the formatter and back through the parser, so both
 * must agree down to the nanosecond. A second table feeds the parser with offsets, the ends of the
 * range and malformed stamps. The remaining tests cover Unicode text clean-up and random ids; no
 * test shares state with another.
 */
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

using namespace wavelark;
using namespace std::chrono;

TEST(Clock, WritesTheFewestFractionDigitsAndAPlusZeroOffset) {
  const clock::TimePoint base = sys_days{year{2026} / 12 / 17} + hours{5} + minutes{4} + seconds{3};
  // Fractions come in groups of three digits: none, 3, 6 or 9, whichever is the shortest that
  // loses nothing. So 123400 microseconds keeps its trailing zeros as .123400, while 5 nanoseconds
  // needs all nine.
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds{0}, "2026-12-17T05:04:03+00:00"},
      {milliseconds{120}, "2026-12-17T05:04:03.120+00:00"},
      {microseconds{1}, "2026-12-17T05:04:03.000001+00:00"},
      {nanoseconds{5}, "2026-12-17T05:04:03.000000005+00:00"},
      {microseconds{123400}, "2026-12-17T05:04:03.123400+00:00"},
  };
  for (auto& [frac, text] : cases) {
    const auto t = base + duration_cast<clock::TimePoint::duration>(frac);
    EXPECT_EQ(clock::rfc3339_utc(t), text);
    clock::TimePoint back;
    ASSERT_TRUE(clock::parse_rfc3339(text, back)) << text;
    EXPECT_EQ(back, t);
  }
  clock::TimePoint t;
  // The offset is subtracted: 06:04:03 at +01:00 is 05:04:03 UTC, which is base.
  EXPECT_TRUE(clock::parse_rfc3339("2026-12-17T06:04:03+01:00", t));
  EXPECT_EQ(t, base);
  EXPECT_FALSE(clock::parse_rfc3339("2026-12-17 garbage", t));
}

// A text that is not RFC 3339 must not read as some nearby time (a timer with such a stamp is due at once).
TEST(Clock, ParsesOnlyWellFormedRfc3339) {
  const std::pair<const char*, const char*> accepted[] = {
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59+00:00"},
      {"2026-12-17t05:04:03.5z", "2026-12-17T05:04:03.500+00:00"},
      {"2026-12-17T05:04:03-03:30", "2026-12-17T08:34:03+00:00"},
      // the first and last instants the clock holds
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192+00:00"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807+00:00"},
  };
  for (auto [text, utc] : accepted) {
    clock::TimePoint t;
    ASSERT_TRUE(clock::parse_rfc3339(text, t)) << text;
    EXPECT_EQ(clock::rfc3339_utc(t), utc) << text;
  }
  for (const char* text :
       {"2026-02-30T00:00:00Z", "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z", " 2026-12-17T05:04:03Z",
        "2026-1-7T5:4:3Z", "2026-12-17T05:04:03+05:99", "2026-12-17T05:04:03+-1:00", "2026-12-17T24:00:00Z",
        "2026-12-17T05:04:03", "2026-12-17T05:04:03.Z", "2026-12-17T05:04:03+0100", "2026-12-17T05:04:03Z ",
        // well formed, but beyond what the clock's 64-bit nanosecond count can hold
        "0000-01-01T00:00:00Z", "1677-09-21T00:12:43.145224191Z", "2262-04-11T23:47:16.9Z",
        "9999-12-31T23:59:60-23:59"}) {
    clock::TimePoint t;
    EXPECT_FALSE(clock::parse_rfc3339(text, t)) << text;
  }
}

TEST(Text, LowerCasesAndTrimsWithUnicodeRules) {
  // İ lowers to two code points, i and a combining dot, and the Σ that ends a word becomes ς, so a
  // per-byte or one-to-one mapping would fail here.
  EXPECT_EQ(text::to_lower("HÉLLO İSTANBUL ΣΑΣ"), "héllo i̇stanbul σας");
  EXPECT_EQ(text::trim("\u3000\u00a0 hi there\t\n\u2003"), "hi there");
  EXPECT_TRUE(text::is_blank(" \u2028\u00a0"));
  EXPECT_EQ(text::sanitize_utf8("ok\xff"), "ok\xEF\xBF\xBD");
}

TEST(Uuid, IsVersionFourAndDiffers) {
  const auto a = new_uuid_v4(), b = new_uuid_v4();
  EXPECT_EQ(a.size(), 36u);
  // Eight digits, a dash, four digits and a dash put the version digit at index 14.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, b);
}

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

using namespace wavelark;
using namespace std::chrono;

TEST(Clock, WritesTheFewestFractionDigitsAndAPlusZeroOffset) {
  const clock::TimePoint base = sys_days{year{2026} / 12 / 17} + hours{5} + minutes{4} + seconds{3};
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
  EXPECT_TRUE(clock::parse_rfc3339("2026-12-17T06:04:03+01:00", t));
  EXPECT_EQ(t, base);
  EXPECT_FALSE(clock::parse_rfc3339("2026-12-17 garbage", t));
}

TEST(Text, LowerCasesAndTrimsWithUnicodeRules) {
  EXPECT_EQ(text::to_lower("HÉLLO İSTANBUL ΣΑΣ"), "héllo i̇stanbul σας");
  EXPECT_EQ(text::trim("\u3000\u00a0 hi there\t\n\u2003"), "hi there");
  EXPECT_TRUE(text::is_blank(" \u2028\u00a0"));
  EXPECT_EQ(text::sanitize_utf8("ok\xff"), "ok\xEF\xBF\xBD");
}

TEST(Uuid, IsVersionFourAndDiffers) {
  const auto a = new_uuid_v4(), b = new_uuid_v4();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, b);
}

#include "common/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace wavelark {
namespace {

Result<std::vector<std::string>> names() { return std::vector<std::string>{"alpha", "beta"}; }

// A range-for over a temporary's value() must iterate a live object: the temporary ends with the range
// expression, so value() on it has to hand over the value instead of a reference into it.
static_assert(std::is_same_v<decltype(names().value()), std::vector<std::string>>);
static_assert(std::is_same_v<decltype(*names()), std::vector<std::string>>);
static_assert(std::is_same_v<decltype(std::declval<Result<int>&>().value()), int&>);

TEST(Result, RangeForOverATemporaryReadsLiveValues) {
  std::vector<std::string> seen;
  for (const auto& n : names().value()) seen.push_back(n);
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta"}));
}

TEST(Result, ErrorsAndConversionsBehaveAsExpected) {
  Result<int> bad = fail("no such row");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such row");
  EXPECT_THROW((void)std::move(bad).value(), std::bad_expected_access<std::string>);

  std::expected<long, std::string> wide = 7;
  Result<long> copied = wide;
  EXPECT_EQ(*copied, 7);
  Status ok;
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace wavelark

#include "ui/fixed_width_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::ui {
namespace {

using namespace std::chrono_literals;

// Integer formats take the digit count of max, one more for a negative max.
TEST(FixedWidthText, IntegerFormats) {
  EXPECT_EQ(fixed_length_int_format(100), "%03d");
  EXPECT_EQ(fixed_length_int_format(0), "%01d");
  EXPECT_EQ(fixed_length_int_format(9), "%01d");
  EXPECT_EQ(fixed_length_int_format(-50), "%03d");
  EXPECT_EQ(fixed_length_int_format(INT64_MIN), "%020d");
  EXPECT_EQ(fixed_length_int(7, 100), "007");
  EXPECT_EQ(fixed_length_int(1234, 100), "1234");
}

// Float formats: one integer digit plus the decimal logarithm, sign and decimals.
TEST(FixedWidthText, FloatFormats) {
  EXPECT_EQ(fixed_length_float_format(123.4, 2), "%06.2f");
  EXPECT_EQ(fixed_length_float_format(5, 0), "%01.0f");
  EXPECT_EQ(fixed_length_float_format(-12, 1), "%05.1f");
  EXPECT_EQ(fixed_length_float_format(99.9, 3), "%06.3f");
  EXPECT_EQ(fixed_length_float(3.14159, 123.4, 2), "003.14");
}

// Durations show only the units their max needs, rounded to tenths of a second.
TEST(FixedWidthText, Durations) {
  struct Case {
    std::chrono::nanoseconds duration;
    std::chrono::nanoseconds max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {7500ms, 9s, "7.5s"},
      {7s, 0s, "7.0s"},
      {7450ms, 9s, "7.5s"},
      {7449ms, 9s, "7.4s"},
      {-3s, 5s, "3.0s"},
      {3s, 30s, "03.0s"},
      {65300ms, 5min, "1m05.3s"},
      {65300ms, 30min, "01m05.3s"},
      {3h + 2min, 5h, "3h02m00.0s"},
      {3h, 23h, "03h00m00.0s"},
      {72h, 24h * 30, "03d00h00m00.0s"},
      {72h, 24h * 3, "3d00h00m00.0s"},
      {24h * 5, 24h * 150, "005d00h00m00.0s"},
      {std::chrono::nanoseconds::min(), 0s, "106751d23h47m16.9s"},
      // The max grows to the duration when the duration is larger.
      {90s, 1s, "1m30.0s"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(fixed_length_duration(test_case.duration, test_case.max), test_case.expected)
        << test_case.duration.count() << " " << test_case.max.count();
  }
}

}  // namespace
}  // namespace vexa::ui

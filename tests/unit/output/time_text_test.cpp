#include "output/time_text.h"

#include <gtest/gtest.h>

namespace vexa::output {
namespace {

using namespace std::chrono_literals;

metrics::SampleTime at(std::chrono::nanoseconds since_epoch) {
  return metrics::SampleTime(std::chrono::duration_cast<metrics::SampleTime::duration>(since_epoch));
}

// Times are written in UTC with zero-padded fields; fractions keep up to nine digits without
// trailing zeros, and times before 1970 count back from the next whole second.
TEST(TimeTextTest, WritesRfc3339InUtc) {
  struct Case {
    std::chrono::nanoseconds since_epoch;
    FractionDigits fraction;
    std::string_view expected;
  };
  const Case cases[] = {
      {1704067200s, FractionDigits::up_to_nanoseconds, "2024-01-01T00:00:00Z"},
      {1704067200s + 250ms, FractionDigits::up_to_nanoseconds, "2024-01-01T00:00:00.25Z"},
      {1704067200s + 1ns, FractionDigits::up_to_nanoseconds, "2024-01-01T00:00:00.000000001Z"},
      {1704067200s + 123456789ns, FractionDigits::none, "2024-01-01T00:00:00Z"},
      {951868799s + 999999990ns, FractionDigits::up_to_nanoseconds, "2000-02-29T23:59:59.99999999Z"},
      {0s, FractionDigits::up_to_nanoseconds, "1970-01-01T00:00:00Z"},
      {-500ms, FractionDigits::up_to_nanoseconds, "1969-12-31T23:59:59.5Z"},
      {-1s, FractionDigits::none, "1969-12-31T23:59:59Z"},
  };
  for (const auto& [since_epoch, fraction, expected] : cases) {
    std::string out = "x";
    append_rfc3339(out, at(since_epoch), fraction);
    EXPECT_EQ(out, "x" + std::string(expected)) << since_epoch.count();
  }
}

}  // namespace
}  // namespace vexa::output

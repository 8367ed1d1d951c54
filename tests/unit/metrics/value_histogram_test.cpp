#include "metrics/value_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "metrics/sink.h"

namespace vexa::metrics {
namespace {

constexpr double k_fractions[] = {0, 0.001, 0.1, 0.25, 0.5, 0.9, 0.95, 0.99, 0.999, 1};

double exact_percentile(std::vector<double> values, double fraction) {
  TrendSink exact(values.size() + 1);
  for (double value : values) exact.add_value(value);
  return exact.percentile(fraction);
}

// Within 0.1 % of the exact figure, measured against the larger magnitude of the two ranks'
// values when the interpolation crosses zero.
void expect_close(double approximate, double exact, const std::string& what) {
  const double allowed = std::max(std::abs(exact), 1e-300) * 0.001;
  EXPECT_NEAR(approximate, exact, allowed) << what;
}

// Percentiles of distributions a test meets (durations spread over decades, uniform sizes,
// custom values around zero) stay within 0.1 % of the exact ones; the extremes are exact.
TEST(ValueHistogram, PercentilesWithinATenthOfAPercent) {
  std::mt19937_64 random(42);
  std::lognormal_distribution<double> durations(3, 2);
  std::uniform_real_distribution<double> sizes(100, 200000);
  std::normal_distribution<double> around_zero(0, 50);
  struct Case {
    std::string name;
    std::vector<double> values;
  };
  std::vector<Case> cases(3);
  cases[0].name = "durations";
  cases[1].name = "sizes";
  cases[2].name = "around zero, with zeros";
  for (int index = 0; index < 20000; ++index) {
    cases[0].values.push_back(durations(random));
    cases[1].values.push_back(std::round(sizes(random)));
    cases[2].values.push_back(index % 10 == 0 ? 0.0 : around_zero(random));
  }
  for (const Case& one : cases) {
    ValueHistogram histogram;
    for (double value : one.values) histogram.add(value);
    EXPECT_EQ(histogram.count(), one.values.size());
    for (double fraction : k_fractions) {
      const double exact = exact_percentile(one.values, fraction);
      expect_close(histogram.percentile(fraction), exact, one.name + " p" + std::to_string(fraction));
    }
    EXPECT_EQ(histogram.percentile(0), *std::min_element(one.values.begin(), one.values.end()));
    EXPECT_EQ(histogram.percentile(1), *std::max_element(one.values.begin(), one.values.end()));
  }
}

TEST(ValueHistogram, SpecialValues) {
  ValueHistogram empty;
  EXPECT_EQ(empty.percentile(0.5), 0);

  const double infinity = std::numeric_limits<double>::infinity();
  ValueHistogram histogram;
  for (double value : {-infinity, 0.0, -0.0, 5e-324, 1.0, infinity, std::nan("")}) histogram.add(value);
  EXPECT_EQ(histogram.percentile(0), -infinity);
  EXPECT_EQ(histogram.percentile(1.0 / 6), 0);
  EXPECT_EQ(histogram.percentile(2.0 / 6), 0);
  EXPECT_NEAR(histogram.percentile(4.0 / 6), 1.0, 0.001);
  EXPECT_EQ(histogram.percentile(5.0 / 6), infinity);
  EXPECT_TRUE(std::isnan(histogram.percentile(1)));
}

// Past its limit a trend keeps a histogram: the exact figures stay exact, percentiles come within
// 0.1 %, and memory no longer grows with the values.
TEST(ValueHistogram, TrendMovesToHistogramPastItsLimit) {
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> durations(2, 1.5);
  TrendSink bounded(1000);
  std::vector<double> all;
  for (int index = 0; index < 50000; ++index) {
    const double value = durations(random);
    all.push_back(value);
    bounded.add_value(value);
    // Reads between adds merge as they would during a test.
    if (index == 500) bounded.percentile(0.5);
  }
  EXPECT_FALSE(bounded.keeps_every_value());
  EXPECT_TRUE(bounded.values().empty());
  TrendSink exact(all.size() + 1);
  for (double value : all) exact.add_value(value);
  EXPECT_TRUE(exact.keeps_every_value());
  EXPECT_EQ(bounded.count(), exact.count());
  EXPECT_EQ(bounded.min(), exact.min());
  EXPECT_EQ(bounded.max(), exact.max());
  EXPECT_DOUBLE_EQ(bounded.total(), exact.total());
  EXPECT_DOUBLE_EQ(bounded.avg(), exact.avg());
  for (double fraction : k_fractions) {
    expect_close(bounded.percentile(fraction), exact.percentile(fraction), "p" + std::to_string(fraction));
  }
}

// A merge job started before the move is dropped, and a snapshot keeps its figures while the trend
// goes on counting.
TEST(ValueHistogram, JobsAndSnapshotsAcrossTheMove) {
  TrendSink trend(10);
  for (int value = 1; value <= 8; ++value) trend.add_value(value);
  auto before_move = trend.start_merge();
  for (int value = 9; value <= 20; ++value) trend.add_value(value);
  ASSERT_FALSE(trend.keeps_every_value());
  before_move.run();
  EXPECT_EQ(before_move.snapshot().count(), 8);
  trend.finish_merge(std::move(before_move));
  EXPECT_EQ(trend.count(), 20);
  EXPECT_EQ(trend.percentile(1), 20);

  auto job = trend.start_merge();
  job.run();
  trend.finish_merge(std::move(job));
  const TrendSnapshot snapshot = trend.start_merge().snapshot();
  for (int value = 0; value < 100; ++value) trend.add_value(1000);
  EXPECT_EQ(snapshot.count(), 20);
  EXPECT_EQ(snapshot.percentile(1), 20);
  EXPECT_EQ(trend.percentile(1), 1000);
  EXPECT_EQ(trend.percentile(0), 1);
}

}  // namespace
}  // namespace vexa::metrics

/*
 * Feeds hand-picked and random values to the counter, gauge, rate and trend sinks and compares
 * what they report with worked or independently sorted results. The trend sink gets the closest
 * look because it holds sorted values beside newly added ones. A percentile read brings the two
 * together at once, while a merge job does so in three steps: start_merge, run, then finish_merge.
 * The last tests turn statistic names such as p(90) into functions that read a trend.
 */
#include "metrics/sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "metrics/trend_columns.h"

namespace vexa::metrics {
namespace {

using std::chrono::seconds;

Sample sample_of(double value, SampleTime time = SampleTime(seconds(1700000000))) {
  return Sample(TimeSeries{}, time, value);
}

TrendSink trend_of(const std::vector<double>& values) {
  TrendSink trend;
  for (double value : values) trend.add(sample_of(value));
  return trend;
}

// Each metric type gets its own kind of sink.
TEST(SinkTest, MakesSinkPerType) {
  // The sink's owner is a temporary that dies at the end of the statement, so the raw pointer must
  // not be kept. A cast to the wrong sink type would give null.
  EXPECT_NE(dynamic_cast<CounterSink*>(make_sink(MetricType::counter).get()), nullptr);
  EXPECT_NE(dynamic_cast<GaugeSink*>(make_sink(MetricType::gauge).get()), nullptr);
  EXPECT_NE(dynamic_cast<TrendSink*>(make_sink(MetricType::trend).get()), nullptr);
  EXPECT_NE(dynamic_cast<RateSink*>(make_sink(MetricType::rate).get()), nullptr);
  try {
    // The cast gets an out-of-range value past the compiler, so the refusal has to come at run
    // time.
    make_sink(static_cast<MetricType>(7));
    FAIL() << "an unknown type must be refused";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), R"(MetricType "[INVALID]" is not supported)");
  }
}

// A counter sums values, remembers the first time and rates per second of the run.
TEST(SinkTest, CounterSumsAndRates) {
  CounterSink counter;
  EXPECT_TRUE(counter.is_empty());
  const SampleTime first(seconds(1700000000));
  counter.add(sample_of(5, first));
  counter.add(sample_of(7, first + seconds(1)));
  EXPECT_FALSE(counter.is_empty());
  EXPECT_EQ(counter.first, first);
  // The duration passed in divides the sum, not the one second between the samples: 12 / 4 = 3.
  EXPECT_EQ(counter.format(seconds(4)), (SinkValues{{"count", 12}, {"rate", 3}}));
  // A zero duration gives rate 0 instead of a division by zero.
  EXPECT_EQ(counter.format(seconds(0)), (SinkValues{{"count", 12}, {"rate", 0}}));
  // Fractions of a second count: 12 / 0.5 = 24. Cutting the duration to whole seconds would lose
  // this.
  EXPECT_DOUBLE_EQ(counter.rate(std::chrono::milliseconds(500)), 24);
}

// A gauge keeps the last value and the extremes, negative ones included.
TEST(SinkTest, GaugeTracksLastMinMax) {
  GaugeSink gauge;
  EXPECT_TRUE(gauge.is_empty());
  gauge.add(sample_of(-5));
  gauge.add(sample_of(-2));
  EXPECT_FALSE(gauge.is_empty());
  EXPECT_EQ(gauge.value, -2);
  EXPECT_EQ(gauge.min, -5);
  // With only negative values so far, a maximum that started from 0 would wrongly stay 0.
  EXPECT_EQ(gauge.max, -2);
  gauge.add(sample_of(-9));
  EXPECT_EQ(gauge.min, -9);
  EXPECT_EQ(gauge.max, -2);
  EXPECT_EQ(gauge.format(seconds(1)), (SinkValues{{"value", -9}}));
}

// A rate is the share of non-zero values; empty is 0.
TEST(SinkTest, RateCountsNonZero) {
  RateSink rate;
  EXPECT_TRUE(rate.is_empty());
  EXPECT_EQ(rate.format(seconds(1)), (SinkValues{{"rate", 0}}));
  // The 2.0 counts as one non-zero value, not as two, so the share is 2 / 4 = 0.5.
  for (double value : {1.0, 0.0, 0.0, 2.0}) rate.add(sample_of(value));
  EXPECT_EQ(rate.trues, 2);
  EXPECT_EQ(rate.total, 4);
  EXPECT_EQ(rate.format(seconds(1)), (SinkValues{{"rate", 0.5}}));
}

// Percentiles interpolate linearly between the closest ranks, whatever the arrival order.
TEST(SinkTest, TrendPercentilesOnKnownData) {
  TrendSink trend = trend_of({30, 10, 40, 20});
  // The rank position is (count - 1) * fraction in sorted order. Over 10, 20, 30, 40 the fraction
  // 0.5 gives position 1.5, so 20 + 0.5 * 10 = 25; 0.9 gives 2.7, so 30 + 0.7 * 10 = 37.
  EXPECT_DOUBLE_EQ(trend.percentile(0.5), 25);
  EXPECT_DOUBLE_EQ(trend.percentile(0.9), 37);
  EXPECT_DOUBLE_EQ(trend.percentile(0.95), 38.5);
  EXPECT_DOUBLE_EQ(trend.percentile(1), 40);
  EXPECT_DOUBLE_EQ(trend.percentile(0), 10);
  EXPECT_EQ(trend.format(seconds(1)),
            (SinkValues{{"min", 10}, {"max", 40}, {"avg", 25}, {"med", 25}, {"p(90)", 37}, {"p(95)", 38.5}}));
  EXPECT_EQ(trend.count(), 4);
  EXPECT_EQ(trend.total(), 100);

  // New values after a read are taken into account.
  trend.add(sample_of(0));
  // The values are now 0, 10, 20, 30, 40, so position 4 * 0.5 = 2 hits 20 exactly. A sorted state
  // kept from the earlier reads would still answer 25.
  EXPECT_DOUBLE_EQ(trend.percentile(0.5), 20);
  EXPECT_EQ(trend.min(), 0);
}

// One value is every statistic; no values make every statistic 0.
TEST(SinkTest, TrendWithOneOrNoValues) {
  TrendSink single = trend_of({7.5});
  EXPECT_EQ(single.format(seconds(1)),
            (SinkValues{{"min", 7.5}, {"max", 7.5}, {"avg", 7.5}, {"med", 7.5}, {"p(90)", 7.5}, {"p(95)", 7.5}}));
  TrendSink empty;
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.format(seconds(1)),
            (SinkValues{{"min", 0}, {"max", 0}, {"avg", 0}, {"med", 0}, {"p(90)", 0}, {"p(95)", 0}}));
}

// Reads between batches of new values give the same percentiles as sorting everything afresh.
TEST(SinkTest, TrendPercentilesStayExactAcrossReads) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(42);
  std::uniform_real_distribution<double> distribution(-1000, 1000);
  TrendSink trend;
  std::vector<double> all;
  for (int batch = 0; batch < 20; ++batch) {
    // Batches grow from 1 to 248 values, and the reads after each one mean that the next arrives
    // on top of values already sorted.
    for (int index = 0; index < batch * 13 + 1; ++index) {
      const double value = distribution(random);
      trend.add_value(value);
      all.push_back(value);
    }
    std::vector<double> reference = all;
    std::sort(reference.begin(), reference.end());
    for (double fraction : {0.0, 0.25, 0.5, 0.9, 0.99, 1.0}) {
      const double position = static_cast<double>(reference.size() - 1) * fraction;
      // At a whole position both indexes are equal and the interpolation adds nothing; fraction 1
      // gives the last index, so upper stays in range.
      const auto lower = static_cast<std::size_t>(std::floor(position));
      const auto upper = static_cast<std::size_t>(std::ceil(position));
      const double expected =
          reference[lower] + (position - static_cast<double>(lower)) * (reference[upper] - reference[lower]);
      EXPECT_DOUBLE_EQ(trend.percentile(fraction), expected) << batch << " " << fraction;
    }
    EXPECT_TRUE(std::is_sorted(trend.values().begin(), trend.values().end()));
  }
}

// Values added while a merge job runs stay new: nothing is lost or counted twice, across many chunks.
TEST(SinkTest, TrendMergeJobKeepsValuesAddedMeanwhile) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> distribution(0, 1000);
  TrendSink trend;
  std::vector<double> all;
  // Records each value in both places, so that all is the full expected content of the trend.
  const auto add = [&](int count) {
    for (int index = 0; index < count; ++index) {
      const double value = distribution(random);
      trend.add_value(value);
      all.push_back(value);
    }
  };
  for (int count : {1, 255, 256, 1000, 70000, 3}) {
    add(count);
    auto job = trend.start_merge();
    // Taken before the second add, this counts what the job must cover, including values left over
    // from the round before. In round two that is 1 + 1 + 255 = 257.
    const std::size_t taken = all.size();
    // The + 1 makes sure that even a count of 1 adds something while the job is out.
    add(count / 2 + 1);
    job.run();
    EXPECT_EQ(job.snapshot().count(), static_cast<double>(taken));
    trend.finish_merge(std::move(job));
    // Only the job's values are in the sorted part now; those added meanwhile wait for the next
    // round.
    ASSERT_EQ(trend.values().size(), taken);
    EXPECT_TRUE(std::is_sorted(trend.values().begin(), trend.values().end()));
  }
  // Called for its effect: the read brings in the values still waiting from the last round, so
  // values() can be compared with everything added.
  trend.percentile(0.5);
  std::vector<double> reference = all;
  std::sort(reference.begin(), reference.end());
  EXPECT_EQ(trend.values(), reference);
  EXPECT_EQ(trend.count(), static_cast<double>(all.size()));
}

// A read while a job is out leaves the job's values alone; the overtaken job is then dropped.
TEST(SinkTest, TrendOvertakenMergeJobIsDropped) {
  TrendSink trend = trend_of({3, 1, 2});
  EXPECT_DOUBLE_EQ(trend.percentile(0), 1);
  trend.add_value(4);
  // The job covers 1, 2, 3 and the new 4; the 0 added next is not part of it.
  auto stale = trend.start_merge();
  trend.add_value(0);
  // This read takes in 4 and 0 on the trend itself, which puts it ahead of the job.
  EXPECT_DOUBLE_EQ(trend.percentile(0), 0);
  stale.run();
  EXPECT_EQ(stale.snapshot().count(), 4);
  EXPECT_DOUBLE_EQ(stale.snapshot().percentile(0), 1);
  EXPECT_DOUBLE_EQ(stale.snapshot().percentile(1), 4);
  trend.add_value(5);
  // Installing the job's 1, 2, 3, 4 would lose the 0 that the trend already holds. The 5 is still
  // new at this point and joins the sorted values only at the next read.
  trend.finish_merge(std::move(stale));
  EXPECT_EQ(trend.values(), (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_DOUBLE_EQ(trend.percentile(1), 5);
  EXPECT_EQ(trend.values(), (std::vector<double>{0, 1, 2, 3, 4, 5}));
}

// A NaN among the values neither breaks the sort nor the order of the other values.
TEST(SinkTest, TrendToleratesNaN) {
  TrendSink trend = trend_of({3, std::numeric_limits<double>::quiet_NaN(), 1, 2});
  // NaN compares false with everything, so a plain less-than is no valid sort order here. The
  // expected order is 1, 2, 3, NaN: fraction 1/3 lands on index 1, and only the top position gives
  // NaN.
  EXPECT_DOUBLE_EQ(trend.percentile(0), 1);
  EXPECT_DOUBLE_EQ(trend.percentile(1.0 / 3), 2);
  EXPECT_TRUE(std::isnan(trend.percentile(1)));
}

// Statistic names resolve to the trend's values; p(N) accepts decimals.
TEST(TrendColumnsTest, ResolvesNames) {
  const std::vector<std::string> names{"avg", "min", "med", "max", "count", "p(90)", "p(99.9)", "p(0)", "p(100)"};
  auto resolvers = get_resolvers_for_trend_columns(names);
  ASSERT_TRUE(resolvers);
  ASSERT_EQ(resolvers->size(), names.size());
  TrendSink trend = trend_of({10, 20, 30, 40});
  EXPECT_DOUBLE_EQ(resolvers->at("avg")(trend), 25);
  EXPECT_DOUBLE_EQ(resolvers->at("min")(trend), 10);
  EXPECT_DOUBLE_EQ(resolvers->at("med")(trend), 25);
  EXPECT_DOUBLE_EQ(resolvers->at("max")(trend), 40);
  EXPECT_DOUBLE_EQ(resolvers->at("count")(trend), 4);
  EXPECT_DOUBLE_EQ(resolvers->at("p(90)")(trend), 37);
  // Position 3 * 0.999 = 2.997 gives 30 + 0.997 * 10 = 39.97, so the decimal in the name is not
  // cut off.
  EXPECT_DOUBLE_EQ(resolvers->at("p(99.9)")(trend), 39.97);
  EXPECT_DOUBLE_EQ(resolvers->at("p(0)")(trend), 10);
  EXPECT_DOUBLE_EQ(resolvers->at("p(100)")(trend), 40);
  EXPECT_TRUE(validate_trend_columns(names));
}

// Bad names fail with the format or the range message; the first bad name decides.
TEST(TrendColumnsTest, RefusesBadNames) {
  // The first four names lack the p(...) shape or a known word. The others have the shape, but
  // their content is not a plain number from 0 to 100; nan and a trailing blank are refused too.
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"pp(90)", "invalid trend stat 'pp(90)', unknown format"},
      {"p(x", "invalid trend stat 'p(x', unknown format"},
      {"mean", "invalid trend stat 'mean', unknown format"},
      {"", "invalid trend stat '', unknown format"},
      {"p(-1)", "invalid percentile trend stat value 'p(-1)', provide a number between 0 and 100"},
      {"p(abc)", "invalid percentile trend stat value 'p(abc)', provide a number between 0 and 100"},
      {"p()", "invalid percentile trend stat value 'p()', provide a number between 0 and 100"},
      {"p(101)", "invalid percentile trend stat value 'p(101)', provide a number between 0 and 100"},
      {"p(nan)", "invalid percentile trend stat value 'p(nan)', provide a number between 0 and 100"},
      {"p(9 )", "invalid percentile trend stat value 'p(9 )', provide a number between 0 and 100"},
  };
  for (const auto& bad : cases) {
    auto resolver = resolve_trend_column(bad.name);
    ASSERT_FALSE(resolver) << bad.name;
    EXPECT_EQ(resolver.error().message(), bad.message);
  }
  // The two bad names would fail with different messages, so the range message proves that p(200)
  // decided and not bogus.
  const std::vector<std::string> names{"avg", "p(200)", "bogus"};
  EXPECT_EQ(get_resolvers_for_trend_columns(names).error().message(),
            "invalid percentile trend stat value 'p(200)', provide a number between 0 and 100");
  EXPECT_EQ(validate_trend_columns(names).error().message(),
            "invalid percentile trend stat value 'p(200)', provide a number between 0 and 100");
}

}  // namespace
}  // namespace vexa::metrics

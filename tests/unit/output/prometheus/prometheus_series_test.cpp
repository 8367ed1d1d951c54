/*
 * Checks how samples are folded into Prometheus series before they are encoded and sent. A store
 * is created with its trend statistics and a switch for native histograms. Each call then adds a
 * batch and returns only the series that changed, while the store keeps the running state of all
 * of them. The tests therefore read the order of their calls as a sequence of flushes.
 */
#include "output/prometheus/prometheus_series.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "metrics/registry.h"
#include "metrics/sample_queue.h"
#include "unit/output/output_test_support.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> label_names(const PromSeries& series) {
  std::vector<std::string> names;
  for (const PromLabel& label : series.labels) names.push_back(label.name);
  return names;
}

// Returns an empty string if the series has no name label.
std::string name_of(const PromSeries& series) {
  for (const PromLabel& label : series.labels) {
    if (label.name == "__name__") return label.value;
  }
  return "";
}

struct PromSeriesFixture : ::testing::Test {
  metrics::Registry registry;
  metrics::Metric* http_reqs = registry.must_new_metric("http_reqs", metrics::MetricType::counter);
  metrics::Metric* duration =
      registry.must_new_metric("http_req_duration", metrics::MetricType::trend, metrics::ValueType::time);
  metrics::TagSet tags = registry.root_tag_set().with("status", "200").with("method", "GET").with("empty", "");
};

// A counter is one "_total" series with its labels sorted by name and empty tags left out; a
// series with no newer sample is not sent again.
TEST_F(PromSeriesFixture, CountersAndUnchangedSeries) {
  PromSeriesStore store({}, false);
  // Both samples have the same tags and time, so they fold into one series with the value 1 + 2 =
  // 3.
  auto first = store.add_and_collect_changed(
      {testing::one_sample(http_reqs, tags, 1, testing::test_time()), testing::one_sample(http_reqs, tags, 2)});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(name_of(first[0]), "vexa_http_reqs_total");
  EXPECT_THAT(label_names(first[0]), ::testing::ElementsAre("__name__", "method", "status"));
  ASSERT_EQ(first[0].samples.size(), 1u);
  EXPECT_EQ(first[0].samples[0].value, 3);
  EXPECT_EQ(first[0].samples[0].timestamp_ms, 1704067200000);

  const auto other = registry.root_tag_set().with("status", "500");
  // Only the new status "500" series comes back; the first one is unchanged. Labels are sorted, so
  // "status" is the last.
  auto second = store.add_and_collect_changed({testing::one_sample(http_reqs, other, 1, testing::test_time(5ms))});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].labels.back().value, "500");
  // The first series goes on from its kept total: 3 + 1 = 4.
  auto third = store.add_and_collect_changed({testing::one_sample(http_reqs, tags, 1, testing::test_time(1s))});
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].samples[0].value, 4);
  EXPECT_EQ(store.all_series().size(), 2u);
}

// Trend statistics as gauges, in seconds for time metrics.
TEST_F(PromSeriesFixture, TrendStatisticsInSeconds) {
  auto stats = make_prom_trend_stats({"p(95)", "p(99.9)", "max", "count"});
  ASSERT_TRUE(stats);
  PromSeriesStore store(std::move(*stats), false);
  SampleBatch batch;
  // The values 1 to 1000 are milliseconds, so the maximum is 1 second and the 95th percentile
  // about 0.95. The count is not a time and stays 1000.
  for (int index = 1; index <= 1000; ++index) batch.push_back(testing::one_sample(duration, tags, index));
  auto series = store.add_and_collect_changed(batch);
  // A map sorts the series by name, so the expected list does not depend on the order in which the
  // store returns them.
  std::map<std::string, double> values;
  for (const auto& one : series) values[name_of(one)] = one.samples.at(0).value;
  EXPECT_THAT(values, ::testing::ElementsAre(
                          ::testing::Pair("vexa_http_req_duration_count", 1000),
                          ::testing::Pair("vexa_http_req_duration_max", 1),
                          ::testing::Pair("vexa_http_req_duration_p95", ::testing::DoubleNear(0.95, 0.001)),
                          ::testing::Pair("vexa_http_req_duration_p999", ::testing::DoubleNear(0.999, 0.001))));
}

// Native histograms: one "_seconds" series, counts in factor-2^(1/8) buckets, as spans and deltas.
TEST_F(PromSeriesFixture, NativeHistogramBuckets) {
  PromSeriesStore store({}, true);
  // 1 s falls in bucket 0, 1.05 s and 1.09 s in bucket 1, 2 s in bucket 8, 0 in the zero bucket.
  auto series = store.add_and_collect_changed(
      {testing::one_sample(duration, tags, 1000), testing::one_sample(duration, tags, 1050),
       testing::one_sample(duration, tags, 1090), testing::one_sample(duration, tags, 2000),
       testing::one_sample(duration, tags, 0)});
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(name_of(series[0]), "vexa_http_req_duration_seconds");
  EXPECT_TRUE(series[0].samples.empty());
  ASSERT_TRUE(series[0].histogram);
  const PromNativeHistogram& histogram = *series[0].histogram;
  EXPECT_EQ(histogram.count, 5u);
  // In seconds: 1 + 1.05 + 1.09 + 2 + 0 = 5.14.
  EXPECT_DOUBLE_EQ(histogram.sum, 5.14);
  // Schema 3 means that bucket bounds grow by 2^(1/8), about 1.0905, so 1.05 and 1.09 share bucket
  // 1. Upper bounds are inclusive, which puts 1 in bucket 0 and 2 in bucket 8.
  EXPECT_EQ(histogram.schema, 3);
  EXPECT_EQ(histogram.zero_count, 1u);
  // Buckets 0 and 1 form the first span. The second skips buckets 2 to 7, hence offset 6, and
  // holds bucket 8 alone.
  ASSERT_EQ(histogram.positive_spans.size(), 2u);
  EXPECT_EQ(histogram.positive_spans[0].offset, 0);
  EXPECT_EQ(histogram.positive_spans[0].length, 2u);
  EXPECT_EQ(histogram.positive_spans[1].offset, 6);
  EXPECT_EQ(histogram.positive_spans[1].length, 1u);
  // The bucket counts are 1, 2 and 1. The first is stored as it is and the others as differences:
  // +1, then -1.
  EXPECT_THAT(histogram.positive_deltas, ::testing::ElementsAre(1, 1, -1));
}

}  // namespace
}  // namespace vexa::output

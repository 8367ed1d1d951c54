#include "dashboard/meter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "metrics/registry.h"
#include "unit/output/output_test_support.h"

namespace vexa::dashboard {
namespace {

using namespace std::chrono_literals;
using output::testing::one_sample;

const WallTime k_start{std::chrono::seconds(1704067200)};

// Whole numbers pass unchanged; others are cut, not rounded, to fewer decimals as they grow.
TEST(MeterTest, TruncatesValuesByMagnitude) {
  const std::pair<double, double> cases[] = {
      {12.345678, 12.345},  {1234.56, 1234.5}, {7, 7},
      {123456.789, 123456}, {0.29, 0.29},      {0.123456789, 0.12345},
      {1.99999999, 1.9999}, {150.019, 150.01}, {10000.5, 10000},
      {9999.99, 9999.9},    {-0.5, -0.5},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(truncated_value(value), expected) << value;
}

class MeterFixture : public ::testing::Test {
 protected:
  metrics::Registry registry;
  metrics::Metric* duration =
      registry.must_new_metric("http_req_duration", metrics::MetricType::trend, metrics::ValueType::time);
  metrics::Metric* requests = registry.must_new_metric("http_reqs", metrics::MetricType::counter);
  metrics::Metric* custom = registry.must_new_metric("my_gauge", metrics::MetricType::gauge);
};

// A sample whose group tag is set adds to the metric and to the submetric group:<value>.
TEST_F(MeterFixture, SplitsSamplesBySubmetricTags) {
  Meter meter(0s, k_start, {"group"}, nullptr);
  const auto login = registry.root_tag_set().with("group", "::login");
  output::SampleBatch batch = {one_sample(requests, login, 1), one_sample(requests, registry.root_tag_set(), 2),
                               one_sample(custom, registry.root_tag_set(), 4.5)};
  ASSERT_TRUE(meter.add(batch, k_start + 2s));
  std::set<std::string> announced;
  const auto names = meter.take_new_names(announced);
  EXPECT_EQ(names.dump(), R"({"http_reqs":{"type":"counter"},"http_reqs{group:::login}":{"type":"counter"},)"
                          R"("my_gauge":{"custom":true,"type":"gauge"},"time":{"contains":"time","type":"gauge"}})");
  // Sorted names: http_reqs, http_reqs{group:::login}, my_gauge, time; counters give count and rate over 2 s.
  const auto data = meter.data(k_start + 2s);
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0].dump(), "[3,1.5]");
  EXPECT_EQ(data[1].dump(), "[1,0.5]");
  EXPECT_EQ(data[2].dump(), "[4.5]");
  EXPECT_EQ(data[3].dump(), "[1704067202000]");
  EXPECT_TRUE(meter.take_new_names(announced).empty());
  // The same tag set again finds its submetric without a lookup by name.
  ASSERT_TRUE(meter.add(batch, k_start + 2s));
  EXPECT_EQ(meter.data(k_start + 2s)[1].dump(), "[2,1]");
}

// An empty copy keeps every name with empty lists, and its counters' rates are over its period.
TEST_F(MeterFixture, EmptyCopyKeepsNamesAndUsesItsPeriod) {
  Meter cumulative(0s, k_start, {"group"}, nullptr);
  ASSERT_TRUE(cumulative.add({one_sample(requests, registry.root_tag_set(), 1)}, k_start + 1s));
  Meter snapshot = cumulative.empty_copy(4s, k_start + 1s);
  EXPECT_EQ(snapshot.data(k_start + 1s).dump(), "[[],[1704067201000]]");
  ASSERT_TRUE(snapshot.add({one_sample(requests, registry.root_tag_set(), 2)}, k_start + 5s));
  EXPECT_EQ(snapshot.data(k_start + 5s).dump(), "[[2,0.5],[1704067205000]]");
}

// Trends give avg, max, med, min, p(90), p(95), p(99); past the exact limit the percentiles stay
// within 0.1 % while memory stays bounded.
TEST_F(MeterFixture, TrendAggregatesStayCloseInHistogram) {
  Meter meter(0s, k_start, {}, nullptr);
  output::SampleBatch batch;
  const std::size_t count = Meter::k_exact_trend_values * 3;
  for (std::size_t index = 1; index <= count; ++index) {
    batch.push_back(one_sample(duration, registry.root_tag_set(), static_cast<double>(index)));
  }
  ASSERT_TRUE(meter.add(batch, k_start + 1s));
  const auto values = meter.data(k_start + 1s)[0];
  ASSERT_EQ(values.size(), 7u);
  const double n = static_cast<double>(count);
  const double expected[] = {(n + 1) / 2, n, (n + 1) / 2, 1, 1 + 0.9 * (n - 1), 1 + 0.95 * (n - 1), 1 + 0.99 * (n - 1)};
  for (std::size_t index = 0; index < 7; ++index) {
    EXPECT_NEAR(values[index].get<double>(), expected[index], expected[index] * 0.001) << index;
  }
}

// Failing thresholds are reported by name with the expressions that failed; a metric seen with
// another type is an error.
TEST_F(MeterFixture, ReportsFailedThresholds) {
  auto thresholds = std::make_shared<ThresholdSources>(
      ThresholdSources{{"http_req_duration", {"p(95)<100", "max<1000"}}, {"http_reqs", {"count>0"}}});
  Meter meter(0s, k_start, {}, thresholds);
  ASSERT_TRUE(
      meter.add({one_sample(duration, registry.root_tag_set(), 50), one_sample(duration, registry.root_tag_set(), 500),
                 one_sample(requests, registry.root_tag_set(), 1)},
                k_start + 1s));
  EXPECT_EQ(meter.failed_thresholds(k_start + 1s).dump(), R"({"http_req_duration":["p(95)<100"]})");
  std::set<std::string> announced;
  EXPECT_EQ(meter.take_new_names(announced)["http_req_duration"].dump(),
            R"({"contains":"time","tainted":true,"type":"trend"})");

  metrics::Registry other;
  auto* clash = other.must_new_metric("http_reqs", metrics::MetricType::gauge);
  auto added = meter.add({one_sample(clash, other.root_tag_set(), 1)}, k_start + 2s);
  ASSERT_FALSE(added);
  EXPECT_THAT(added.error().message(), ::testing::HasSubstr("different type"));
}

}  // namespace
}  // namespace vexa::dashboard

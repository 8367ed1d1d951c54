/*
 * Tests the registry that owns metrics by name: which names it accepts, what a second registration
 * under the same name returns, and that concurrent registration yields one object per name.
 * Identity matters throughout, so the tests compare Metric pointers: callers keep the pointer they
 * were given, and a duplicate object would split a metric's samples.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "metrics/builtin_metrics.h"

namespace vexa::metrics {
namespace {

// The fixed tail of the error for a bad name, kept in one place so that the whole message can be
// compared.
constexpr std::string_view k_name_rules =
    "Metric names must only include up to 128 ASCII letters, numbers, or underscores and start with a letter "
    "or an underscore.";

// The 25 built-in metrics are registered with their types, value types and fields.
TEST(RegistryTest, RegistersBuiltinMetrics) {
  Registry registry;
  const BuiltinMetrics builtin = register_builtin_metrics(registry);
  EXPECT_EQ(registry.all().size(), 25U);
  EXPECT_EQ(k_builtin_metric_definitions.size(), 25U);
  // Walks the definition table, so a new entry is checked here without further code, though the
  // two counts above must be raised.
  for (const auto& definition : k_builtin_metric_definitions) {
    const Metric* metric = registry.get(definition.name);
    ASSERT_NE(metric, nullptr) << definition.name;
    EXPECT_EQ(metric->type(), definition.type) << definition.name;
    EXPECT_EQ(metric->contains(), definition.contains) << definition.name;
  }
  EXPECT_EQ(builtin.vus->name(), "vus");
  // The field and the registered name differ here: scripts and outputs see "ws_msgs_sent".
  EXPECT_EQ(builtin.ws_messages_sent->name(), "ws_msgs_sent");
  EXPECT_EQ(builtin.data_received->contains(), ValueType::data);
  EXPECT_EQ(builtin.iteration_duration->type(), MetricType::trend);
  EXPECT_EQ(builtin.iteration_duration->contains(), ValueType::time);
  EXPECT_EQ(builtin.checks->type(), MetricType::rate);
  // The metric type decides the class of the sink, which other code relies on when it casts
  // without checking.
  EXPECT_NE(dynamic_cast<TrendSink*>(&builtin.http_req_duration->sink()), nullptr);
  EXPECT_NE(dynamic_cast<GaugeSink*>(&builtin.vus->sink()), nullptr);
  EXPECT_FALSE(builtin.vus->tainted().valid());
  EXPECT_EQ(registry.get("nope"), nullptr);
}

// Names are checked against the naming rule with the full message.
TEST(RegistryTest, ValidatesNames) {
  Registry registry;
  const std::string longest(128, 'a');
  EXPECT_TRUE(registry.new_metric(longest, MetricType::counter));
  EXPECT_TRUE(registry.new_metric("_private9", MetricType::counter));
  // In turn: one character too long, a leading digit, a hyphen, an empty name, and a letter
  // outside ASCII.
  for (const std::string& bad : {std::string(129, 'a'), std::string("1abc"), std::string("my-metric"), std::string(""),
                                 std::string("caf\xc3\xa9")}) {
    auto metric = registry.new_metric(bad, MetricType::counter);
    ASSERT_FALSE(metric) << bad;
    EXPECT_EQ(metric.error().message(), "Invalid metric name: '" + bad + "'. " + std::string(k_name_rules));
  }
}

// Re-registering returns the existing metric or names the clash of type or value type.
TEST(RegistryTest, ReregisteringChecksTypes) {
  Registry registry;
  const BuiltinMetrics builtin = register_builtin_metrics(registry);
  EXPECT_EQ(registry.new_metric("vus", MetricType::gauge).value(), builtin.vus);
  EXPECT_EQ(registry.new_metric("vus", MetricType::gauge, ValueType::default_).value(), builtin.vus);
  EXPECT_EQ(registry.new_metric("vus", MetricType::counter).error().message(),
            "metric 'vus' already exists but with type gauge, instead of counter");
  EXPECT_EQ(registry.new_metric("iteration_duration", MetricType::trend, ValueType::data).error().message(),
            "metric 'iteration_duration' already exists but with a value type time, instead of data");
  // Leaving out the value type skips that comparison, so a metric holding times is returned
  // without an error.
  EXPECT_EQ(registry.new_metric("iteration_duration", MetricType::trend).value(), builtin.iteration_duration);
  EXPECT_THROW(registry.must_new_metric("vus", MetricType::trend), std::logic_error);
}

// Custom metrics created from many tasks at once end up as one metric per name.
TEST(RegistryTest, ConcurrentCreationGivesOneMetric) {
  Registry registry;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the vector needs no lock; join() makes the slots
  // visible to the test.
  std::vector<Metric*> seen(8);
  for (int thread = 0; thread < 8; ++thread) {
    threads.emplace_back([&, thread] {
      for (int index = 0; index < 50; ++index) {
        auto metric = registry.new_metric("custom_" + std::to_string(index), MetricType::trend, ValueType::time);
        if (index == 0 && metric) seen[thread] = *metric;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The 8 threads make 400 calls with 50 different names.
  EXPECT_EQ(registry.all().size(), 50U);
  // A thread whose first call failed would leave a null next to the real pointer and make the set
  // larger than 1.
  EXPECT_EQ(std::set<Metric*>(seen.begin(), seen.end()).size(), 1U);
}

}  // namespace
}  // namespace vexa::metrics

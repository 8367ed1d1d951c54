#include "metrics/metric_type.h"

#include <gtest/gtest.h>

namespace vexa::metrics {
namespace {

// Text forms, marshalling and strict parsing of metric types, including numbers outside the enumeration.
TEST(MetricTypeTest, ConvertsBetweenNumbersAndTexts) {
  EXPECT_EQ(to_string(MetricType::trend), "trend");
  EXPECT_EQ(to_string(static_cast<MetricType>(9)), "[INVALID]");
  EXPECT_EQ(marshal_text(MetricType::rate).value(), "rate");
  EXPECT_EQ(marshal_json(MetricType::gauge).value(), "\"gauge\"");
  EXPECT_EQ(marshal_text(static_cast<MetricType>(4)).error().message(), "invalid metric type");
  EXPECT_EQ(marshal_json(static_cast<MetricType>(4)).error().message(), "invalid metric type");
  EXPECT_EQ(parse_metric_type("counter").value(), MetricType::counter);
  EXPECT_EQ(parse_metric_type("Counter").error().message(), "invalid metric type");
}

// Text forms, marshalling and strict parsing of value types.
TEST(MetricTypeTest, ConvertsValueTypes) {
  EXPECT_EQ(to_string(ValueType::default_), "default");
  EXPECT_EQ(to_string(static_cast<ValueType>(3)), "[INVALID]");
  EXPECT_EQ(marshal_json(ValueType::time).value(), "\"time\"");
  EXPECT_EQ(marshal_text(static_cast<ValueType>(3)).error().message(), "invalid value type");
  EXPECT_EQ(parse_value_type("data").value(), ValueType::data);
  EXPECT_EQ(parse_value_type("DATA").error().message(), "invalid value type");
}

}  // namespace
}  // namespace vexa::metrics

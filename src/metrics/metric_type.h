#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::metrics {

// How a metric aggregates its samples; the number is the stored value.
enum class MetricType : std::uint8_t {
  counter = 0,
  gauge = 1,
  trend = 2,
  rate = 3,
};

// What a metric's values measure; the number is the stored value.
enum class ValueType : std::uint8_t {
  // A plain number ("default" is a keyword, hence the underscore).
  default_ = 0,
  // Milliseconds.
  time = 1,
  // Bytes.
  data = 2,
};

// The text form, or "[INVALID]" for a number outside the enumeration.
std::string_view to_string(MetricType type);
std::string_view to_string(ValueType type);

// The bare text form; "invalid metric type" / "invalid value type" for other numbers.
base::Result<std::string> marshal_text(MetricType type);
base::Result<std::string> marshal_text(ValueType type);
// The text form in double quotes, as a JSON document.
base::Result<std::string> marshal_json(MetricType type);
base::Result<std::string> marshal_json(ValueType type);

// Accepts exactly the lower-case text forms.
base::Result<MetricType> parse_metric_type(std::string_view text);
base::Result<ValueType> parse_value_type(std::string_view text);

}  // namespace vexa::metrics

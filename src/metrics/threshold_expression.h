#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"

namespace vexa::metrics {

// The comparison of a threshold expression, in the order the parser looks for them.
enum class ThresholdOperator : std::uint8_t {
  less_or_equal,
  less,
  greater_or_equal,
  greater,
  strictly_equal,
  equal,
  not_equal,
};

// "<=", "<", ">=", ">", "===", "==" or "!=".
std::string_view to_string(ThresholdOperator op);

// A parsed condition such as p(95)<500: method, optional percentile, operator and bound.
struct ThresholdExpression {
  // "value", "count", "rate", "avg", "min", "med", "max" or "p".
  std::string aggregation_method;
  // The percentile of the method "p"; unset for a bare "p" and for the other methods.
  base::Nullable<double> aggregation_value;
  ThresholdOperator op = ThresholdOperator::less;
  double value = 0;

  // The computed value the expression reads: the method, or "p(N)" with N in shortest form.
  std::string sink_key() const;
  // Whether `computed` satisfies the comparison.
  bool holds(double computed) const;
};

// Parses "p(95) < 500" and friends; every failure names the whole expression.
base::Result<ThresholdExpression> parse_threshold_expression(std::string_view text);

}  // namespace vexa::metrics

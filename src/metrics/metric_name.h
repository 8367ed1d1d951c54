#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::metrics {

constexpr std::size_t k_max_metric_name_length = 128;

// 1 to 128 ASCII letters, digits or underscores, not starting with a digit; otherwise
// "Invalid metric name: 'NAME'. Metric names must only include ...".
base::Status validate_metric_name(std::string_view name);

// A threshold or summary key such as http_req_duration{status:200,method:GET}, taken apart.
struct ParsedMetricName {
  // The text before "{", as written.
  std::string name;
  // The trimmed "key:value" expressions between the braces, in order.
  std::vector<std::string> tag_expressions;
};

// Splits name{key:value,...}; every failure starts with "parsing metric name failed".
base::Result<ParsedMetricName> parse_metric_name(std::string_view text);

}  // namespace vexa::metrics

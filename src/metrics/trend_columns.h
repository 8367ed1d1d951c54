#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "metrics/sink.h"

namespace vexa::metrics {

// Computes one named statistic of a trend (it may sort the trend's values).
using TrendColumnResolver = std::function<double(TrendSink&)>;
using TrendColumnResolvers = std::map<std::string, TrendColumnResolver>;

// One trend statistic name: "avg", "min", "med", "max", "count" or "p(N)" with 0 <= N <= 100.
// Errors: "invalid trend stat 'NAME', unknown format" and
// "invalid percentile trend stat value 'NAME', provide a number between 0 and 100".
base::Result<TrendColumnResolver> resolve_trend_column(std::string_view name);
// Every name of the list; the first bad one ends the lookup with its error.
base::Result<TrendColumnResolvers> get_resolvers_for_trend_columns(std::span<const std::string> names);
// Only checks the names, for option validation.
base::Status validate_trend_columns(std::span<const std::string> names);

}  // namespace vexa::metrics

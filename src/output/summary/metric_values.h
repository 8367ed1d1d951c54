#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "metrics/sink.h"
#include "metrics/trend_columns.h"
#include "output/summary/summary_mode.h"
#include "output/summary/summary_record.h"

namespace vexa::config {
struct Options;
}

namespace vexa::output::summary {

// The trend statistics of the options, or the default six when the options leave them unset.
std::vector<std::string> summary_trend_stats(const config::Options& options);

// Computes the summary's values of one sink: counter "count" and "rate" (per second of the run),
// gauge "value", "min", "max", rate "rate", "passes", "fails", and for a trend one value per
// configured statistic. Reading a trend may sort its values, so the sink must not be in use.
MetricValues compute_metric_values(metrics::Sink& sink, metrics::MetricType type, base::Duration test_run_duration,
                                   const metrics::TrendColumnResolvers& trend_columns);

// The category a metric (or submetric, by its parent's name) is shown in; empty when the mode
// hides it.
std::optional<MetricCategory> metric_category(std::string_view name, SummaryMode mode);

// For a trend threshold such as "p(99.9) < 300", the value name "p(99.9)" and the fraction 0.999.
struct ThresholdPercentile {
  std::string name;
  double fraction = 0;
};
std::optional<ThresholdPercentile> threshold_percentile(std::string_view source);

// Seconds of the run as a float; 0 for a run of no length.
double run_seconds(base::Duration test_run_duration);

}  // namespace vexa::output::summary

/*
 * Splits a threshold key at its first brace, finds the parent metric by the part before it and
 * asks that metric for the submetric described between the braces.
 */
#include "metrics/threshold_metric.h"

#include "base/message_format.h"
#include "metrics/metric.h"
#include "metrics/registry.h"

namespace vexa::metrics {

base::Result<Metric*> resolve_threshold_metric(Registry& registry, std::string_view key, base::Logger& logger) {
  // For reqs{vu:1}, opening is 4 and name is reqs. Without a brace, find gives npos and substr
  // keeps the whole key.
  const auto opening = key.find('{');
  const auto name = key.substr(0, opening);
  Metric* metric = registry.get(name);
  if (metric == nullptr) return base::fail(base::format_message("metric '%s' does not exist in the script", name));
  if (opening == std::string_view::npos) return metric;

  const auto rest = key.substr(opening + 1);
  if (!rest.ends_with('}')) {
    return base::fail("missing ending bracket, sub-metric format needs to be 'metric{key:value}'");
  }
  auto submetric = metric->add_submetric(rest.substr(0, rest.size() - 1));
  if (!submetric) return std::unexpected(std::move(submetric.error()));

  Metric* submetric_metric = (*submetric)->metric.get();
  // Once observed() is true, resolving the same key again logs nothing.
  if (!submetric_metric->observed()) {
    for (std::string_view tag : {"vu", "iter"}) {
      if (!(*submetric)->tags.get(tag)) continue;
      logger.warning(base::format_message(
          "The high-cardinality '%s' metric tag was made non-indexable in vexa v0.41.0, so thresholds like '%s' "
          "that are based on it won't work correctly.",
          tag, key));
    }
  }
  return submetric_metric;
}

}  // namespace vexa::metrics

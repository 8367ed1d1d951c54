/*
 * Expands the VEXA_BUILTIN_METRICS list into one must_new_metric() call per entry and stores each
 * result in the field of that name.
 */
#include "metrics/builtin_metrics.h"

#include "metrics/registry.h"

namespace vexa::metrics {

BuiltinMetrics register_builtin_metrics(Registry& registry) {
  BuiltinMetrics metrics;
#define VEXA_REGISTER_BUILTIN_METRIC(field, name, type, contains) \
  metrics.field = registry.must_new_metric(name, MetricType::type, ValueType::contains);
  VEXA_BUILTIN_METRICS(VEXA_REGISTER_BUILTIN_METRIC)
#undef VEXA_REGISTER_BUILTIN_METRIC
  return metrics;
}

}  // namespace vexa::metrics

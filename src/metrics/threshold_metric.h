#pragma once

#include <string_view>

#include "base/error.h"
#include "base/logger.h"

namespace vexa::metrics {

class Metric;
class Registry;

// The metric a `thresholds` key names: "name" is the metric itself, "name{key:value,...}" its
// submetric for those tags (made when missing). Warns when the tags use a high-cardinality tag
// that never reaches a tag set.
base::Result<Metric*> resolve_threshold_metric(Registry& registry, std::string_view key, base::Logger& logger);

}  // namespace vexa::metrics

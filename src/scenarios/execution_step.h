#pragma once

#include <cstdint>

#include "base/duration.h"

namespace vexa::scenarios {

// From time_offset on, planned_vus VUs must exist and up to max_unplanned_vus more may be made.
struct ExecutionStep {
  base::Duration time_offset{0};
  std::uint64_t planned_vus = 0;
  std::uint64_t max_unplanned_vus = 0;

  bool operator==(const ExecutionStep&) const = default;
};

}  // namespace vexa::scenarios

#pragma once

#include <cstdint>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "scenarios/stage.h"

namespace vexa::scenarios {

// The checks of a ramping scenario's stages, numbered from 1.
std::vector<base::Error> validate_stages(const std::vector<Stage>& stages);
// The sum of the stage durations (saturating).
base::Duration total_stage_duration(const std::vector<Stage>& stages);
// The largest of start and every stage target.
std::int64_t largest_target(std::int64_t start, const std::vector<Stage>& stages);

// a + b, held at the largest or smallest duration instead of overflowing.
base::Duration saturating_add(base::Duration a, base::Duration b);
// A VU count for an execution step; a negative figure of an invalid record counts as none.
std::uint64_t to_vu_count(std::int64_t value);

}  // namespace vexa::scenarios

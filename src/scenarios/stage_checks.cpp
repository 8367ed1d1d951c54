/*
 * Checks the stages of a ramping scenario and derives its total time and highest target. The two
 * derived figures read each stage's value without asking whether it is set, so they mean something
 * only for stages that pass validate_stages.
 */
#include "scenarios/stage_checks.h"

#include <algorithm>
#include <limits>

#include "base/message_format.h"

namespace vexa::scenarios {

std::vector<base::Error> validate_stages(const std::vector<Stage>& stages) {
  std::vector<base::Error> errors;
  if (stages.empty()) {
    errors.emplace_back("at least one stage has to be specified");
    return errors;
  }
  // Does not stop at the first problem: one stage can add an error for its duration and another
  // for its target.
  for (std::size_t index = 0; index < stages.size(); ++index) {
    const std::size_t number = index + 1;
    const Stage& stage = stages[index];
    if (!stage.duration.valid()) {
      errors.emplace_back(base::format_message("stage %d doesn't have a duration", number));
    } else if (stage.duration.value() < base::Duration(0)) {
      errors.emplace_back(base::format_message("the duration for stage %d can't be negative", number));
    }
    if (!stage.target.valid()) {
      errors.emplace_back(base::format_message("stage %d doesn't have a target", number));
    } else if (stage.target.value() < 0) {
      errors.emplace_back(base::format_message("the target for stage %d can't be negative", number));
    }
  }
  return errors;
}

base::Duration total_stage_duration(const std::vector<Stage>& stages) {
  base::Duration total(0);
  for (const Stage& stage : stages) total = saturating_add(total, stage.duration.value());
  return total;
}

std::int64_t largest_target(std::int64_t start, const std::vector<Stage>& stages) {
  std::int64_t largest = start;
  for (const Stage& stage : stages) largest = std::max(largest, stage.target.value());
  return largest;
}

base::Duration saturating_add(base::Duration a, base::Duration b) {
  std::int64_t sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit to hold: the largest duration plus 1 stays the largest.
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    sum = b.count() > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return base::Duration(sum);
}

// A plain cast would wrap, turning -1 into 2^64 - 1 VUs.
std::uint64_t to_vu_count(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace vexa::scenarios

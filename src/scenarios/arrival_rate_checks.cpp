/*
 * Checks a VU pool given as a pre-allocated count and a maximum, words it for descriptions and
 * turns it into execution steps; the last two work on shares the caller has already scaled.
 */
#include "scenarios/arrival_rate_checks.h"

#include "base/message_format.h"
#include "scenarios/stage_checks.h"

namespace vexa::scenarios {

void validate_vu_pool(const base::NullInt& pre_allocated_vus, const base::NullInt& max_vus,
                      std::vector<base::Error>& errors) {
  if (!pre_allocated_vus.valid()) {
    errors.emplace_back("the number of preAllocatedVUs isn't specified");
  } else if (pre_allocated_vus.value() < 0) {
    errors.emplace_back("the number of preAllocatedVUs can't be negative");
  }
  // Independent of the check above, so a count of -1 with a maximum of -5 adds two errors. An
  // unset maximum is not compared.
  if (max_vus.valid() && max_vus.value() < pre_allocated_vus.value()) {
    errors.emplace_back("maxVUs can't be less than preAllocatedVUs");
  }
}

std::string max_vus_fact(std::int64_t pre_allocated_share, std::int64_t max_share, bool show_maximum) {
  std::string fact = base::format_message("maxVUs: %d", pre_allocated_share);
  if (show_maximum) fact += base::format_message("-%d", max_share);
  return fact;
}

std::vector<ExecutionStep> vu_pool_requirements(std::int64_t pre_allocated_share, std::int64_t max_share,
                                                base::Duration end) {
  const std::uint64_t planned = to_vu_count(pre_allocated_share);
  const std::uint64_t maximum = to_vu_count(max_share);
  // Shares of 20 and 50 give 20 planned VUs and room for 30 more; the comparison keeps the
  // unsigned subtraction from wrapping when the maximum is the smaller.
  return {
      ExecutionStep{base::Duration(0), planned, maximum > planned ? maximum - planned : 0},
      ExecutionStep{end, 0, 0},
  };
}

}  // namespace vexa::scenarios

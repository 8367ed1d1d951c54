#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "scenarios/execution_step.h"
#include "scenarios/execution_tuple.h"

namespace vexa::scenarios {

// The VU pool checks both arrival-rate types share.
void validate_vu_pool(const base::NullInt& pre_allocated_vus, const base::NullInt& max_vus,
                      std::vector<base::Error>& errors);
// "maxVUs: 20", or "maxVUs: 20-50" when more VUs than the pre-allocated ones may be made.
std::string max_vus_fact(std::int64_t pre_allocated_share, std::int64_t max_share, bool show_maximum);
// The pool at the start, with room to grow, until end; nothing after.
std::vector<ExecutionStep> vu_pool_requirements(std::int64_t pre_allocated_share, std::int64_t max_share,
                                                base::Duration end);

}  // namespace vexa::scenarios

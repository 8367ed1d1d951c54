#pragma once

#include <string>
#include <vector>

#include "config/options.h"
#include "scheduler/scheduler.h"

namespace vexa::cli {

// The lines printed before the scheduler starts: where it runs, the script, the outputs, the scenarios.
std::string execution_description(const std::string& argument, const std::vector<std::string>& outputs,
                                  const scheduler::Scheduler& scheduler, const config::Options& options, bool colors);

}  // namespace vexa::cli

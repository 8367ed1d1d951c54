#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "ui/progress_bar.h"

namespace vexa::scheduler {

// What the script side learns about the scenario a VU iterates in.
struct ScenarioState {
  std::string name;
  // The executor type name.
  std::string executor;
  // When the executor's run began.
  base::Clock::WallTimePoint start_time{};
  std::function<ui::ProgressReport()> progress;
};

}  // namespace vexa::scheduler

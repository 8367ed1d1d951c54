#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/logger.h"
#include "cli/global_state.h"
#include "ui/progress_bar.h"
#include "ui/progress_display.h"

namespace vexa::cli {

// The run's live progress display on its own task. Destroyed, it ends the display (which draws
// the bars' final state once) and joins the task.
class ProgressTask {
 public:
  ProgressTask() = default;
  ~ProgressTask() { stop(); }
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;

  // The bars must outlive the task. Starts once.
  void start(GlobalState& state, const base::Context& parent, std::vector<ui::ProgressBar*> bars);
  void stop();

 private:
  std::unique_ptr<ui::ProgressDisplay> m_display;
};

}  // namespace vexa::cli

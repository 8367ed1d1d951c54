/*
 * Starts the progress display at most once and passes stop on to it; the display object is kept
 * after a stop, so a later start does nothing.
 */
#include "cli/progress_task.h"

namespace vexa::cli {

void ProgressTask::start(GlobalState& state, const base::Context& parent, std::vector<ui::ProgressBar*> bars) {
  if (m_display) return;
  ui::ProgressOutput output{state.stdout_writer, state.stderr_writer, state.signal_notify, state.signal_stop, {},
                            state.flags.quiet,   state.flags.no_color};
  m_display = ui::ProgressDisplay::start(parent, std::move(output), std::move(bars), *state.logger);
}

void ProgressTask::stop() {
  // Null if start was never called, a case the destructor also reaches.
  if (m_display) m_display->stop();
}

}  // namespace vexa::cli

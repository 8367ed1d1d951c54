#include "cli/progress_task.h"

namespace vexa::cli {

void ProgressTask::start(GlobalState& state, const base::Context& parent, std::vector<ui::ProgressBar*> bars) {
  if (m_task.joinable()) return;
  m_context = parent.with_cancel();
  m_output = ui::ProgressOutput{state.stdout_writer, state.stderr_writer, state.signal_notify, state.signal_stop, {},
                                state.flags.quiet,   state.flags.no_color};
  m_task = std::thread([this, &logger = *state.logger, bars = std::move(bars)] {
    ui::show_progress(m_context, m_output, bars, logger);
  });
}

void ProgressTask::stop() {
  m_context.cancel();
  if (m_task.joinable()) m_task.join();
}

}  // namespace vexa::cli

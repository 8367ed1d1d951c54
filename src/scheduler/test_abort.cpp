/*
 * Ties the end of a run to the reason for it: the controller holds a copy of the same context that
 * the run is given, so abort ends that context for its users, and the free functions tolerate a
 * run without a controller.
 */
#include "scheduler/test_abort.h"

#include "base/message_format.h"

namespace vexa::scheduler {

void TestAbortController::abort(base::Error reason) {
  std::lock_guard lock(m_mutex);
  if (m_reason) {
    m_logger.debug(base::format_message(
        "test abort with reason '%s' was attempted when the test was already aborted due to '%s'", reason, *m_reason));
    return;
  }
  // Stored before the cancel and under the lock, so code woken by the ended context finds the
  // reason already set.
  m_reason = std::move(reason);
  m_run_context.cancel();
}

std::optional<base::Error> TestAbortController::reason() const {
  std::lock_guard lock(m_mutex);
  return m_reason;
}

TestRunContext new_test_run_context(const base::Context& parent, base::Logger& logger) {
  base::Context context = parent.with_cancel();
  return TestRunContext{context, std::make_shared<TestAbortController>(context, logger)};
}

bool abort_test_run(const TestRunContext& run, base::Error reason) {
  if (!run.controller) return false;
  run.controller->abort(std::move(reason));
  return true;
}

std::optional<base::Error> cancel_reason_if_test_aborted(const TestRunContext& run) {
  if (!run.controller) return std::nullopt;
  return run.controller->reason();
}

}  // namespace vexa::scheduler

#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"

namespace vexa::scheduler {

// Lets any part of the system abort the test run with a reason; the first reason wins.
class TestAbortController {
 public:
  TestAbortController(base::Context run_context, base::Logger& logger)
      : m_run_context(std::move(run_context)), m_logger(logger) {}

  // Stores the reason and ends the run context; once a reason is stored, later calls only log.
  void abort(base::Error reason);
  // The stored reason; empty while the run was not aborted.
  std::optional<base::Error> reason() const;

 private:
  base::Context m_run_context;
  base::Logger& m_logger;
  mutable std::mutex m_mutex;
  std::optional<base::Error> m_reason;
};

// The run context together with its abort controller. Code that may abort the run or must know
// why it ended is handed this pair rather than a bare context.
struct TestRunContext {
  base::Context context = base::Context::background();
  std::shared_ptr<TestAbortController> controller;
};

// A cancellable child of parent that carries a new abort controller. The logger must outlive it.
TestRunContext new_test_run_context(const base::Context& parent, base::Logger& logger);

// Aborts through the run's controller; false when it has none.
bool abort_test_run(const TestRunContext& run, base::Error reason);

// The reason the run was aborted with, if it was.
std::optional<base::Error> cancel_reason_if_test_aborted(const TestRunContext& run);

}  // namespace vexa::scheduler

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/control_server.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/global_state.h"
#include "cli/progress_task.h"
#include "cli/run_outputs.h"
#include "cli/run_signals.h"
#include "cli/run_summary.h"
#include "cli/stop_step.h"
#include "cli/test_loading.h"
#include "config/config.h"
#include "config/runtime_options.h"
#include "js/modules/core/group_summary.h"
#include "js/run/script_runner.h"
#include "metrics/metrics_engine.h"
#include "metrics/metrics_ingester.h"
#include "metrics/sample_queue.h"
#include "output/manager.h"
#include "scheduler/scheduler.h"
#include "scheduler/test_abort.h"
#include "scheduler/test_run_state.h"

namespace vexa::cli {

// One local test run, from loading the script to its end. The steps run in order, each only after
// the one before it succeeded: load, init, execute. Members are declared in the order the steps
// start them, so destruction stops them in reverse; that order is the run's take-down.
class TestRun {
 public:
  // `ended_with` receives the error the run ends with. It is final only once the run is destroyed:
  // stopping can still add one (crossed thresholds).
  TestRun(GlobalState& state, std::optional<base::Error>& ended_with);
  ~TestRun();
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  // Reads the script or archive, consolidates and checks its options, and prints the banner.
  base::Status load(const std::string& argument, config::RuntimeOptions runtime_options,
                    const config::Config& command_line);
  // Makes the runner and the scheduler, starts the progress display, the outputs, the metrics
  // engine, the summary and the control API, traps the stopping signals and initialises the VUs.
  base::Status init();
  // Runs setup, the scenarios and teardown; a test the script marked as failed ends with an error.
  base::Status execute();

 private:
  base::Status fail(base::Error error);
  base::Status make_runner();
  base::Status make_scheduler();
  base::Status make_outputs_and_metrics();
  base::Status start_api_server();
  base::Status start_outputs();
  void print_execution_description();
  void trap_signals();

  // The stops, in the order they run.
  void wait_for_linger();
  void drain_samples();
  void finalize_thresholds();
  void stop_outputs();
  void shut_down_api_server();
  void generate_summary();
  void end();

  GlobalState& m_state;
  base::Logger& m_logger;
  std::optional<base::Error>& m_error;
  std::string m_argument;
  const base::Context m_global;
  const base::Context m_linger;
  const scheduler::TestRunContext m_run;

  std::optional<LoadedAndConfiguredTest> m_test;
  // Going, the runner stops the VUs' workers and, through the bundle's modules, the debug session.
  std::unique_ptr<js::ScriptRunner> m_runner;
  scheduler::TestRunState m_run_state;
  std::unique_ptr<scheduler::Scheduler> m_scheduler;
  // Armed from the start, so that a run that fails to load still ends; declared here so that Exit is
  // announced, and the contexts cancelled, while the VUs whose modules may listen still exist.
  StopStep m_end;
  ProgressTask m_progress;
  RunOutputs m_outputs;
  // The group tree is rebuilt from the samples for the summary and the control API.
  std::shared_ptr<js::modules::GroupSummary> m_group_summary;
  std::unique_ptr<metrics::MetricsEngine> m_engine;
  std::shared_ptr<metrics::MetricsIngester> m_ingester;
  std::unique_ptr<RunSummary> m_summary;
  StopStep m_summary_generation;
  // The Init subscribers are waited for once the VUs are initialised.
  std::function<void()> m_init_answers;
  std::optional<metrics::SampleQueue> m_samples;
  std::unique_ptr<api::ControlServer> m_api_server;
  StopStep m_api_server_shutdown;
  std::unique_ptr<output::Manager> m_output_manager;
  StopStep m_outputs_stop;
  metrics::MetricsEngine::Finalizer m_threshold_finalizer;
  StopStep m_thresholds_finalization;
  StopStep m_sample_drain;
  std::optional<SignalTrap> m_signals;
  StopStep m_vu_metrics_stop;
  StopStep m_linger_wait;
  StopStep m_test_end_answers;
};

}  // namespace vexa::cli

/*
 * Carries one test run from loading to take-down. load() prepares the test, init() builds the
 * runner, scheduler, outputs and metrics and starts them, and execute() runs the scenarios; they
 * must be called in that order, each after the previous one succeeded. Whatever needs undoing is
 * armed as a stop step right after it succeeds, so a run that fails halfway undoes only what it
 * had begun. The outcome gathers in m_error, which may still change after execute() returns, since
 * crossed thresholds are found during take-down. Samples flow from the scheduler through m_samples
 * to the output manager.
 */
#include "cli/test_run.h"

#include "base/exit_code.h"
#include "base/field_logger.h"
#include "base/message_format.h"
#include "cli/banner.h"
#include "cli/console_output.h"
#include "cli/execution_description.h"
#include "cli/run_api_server.h"
#include "cli/run_events.h"
#include "cli/run_start_checks.h"
#include "cli/vu_capacity.h"
#include "scheduler/controller.h"
#include "ui/progress_bar.h"

namespace vexa::cli {

// The contexts are nested: m_linger derives from m_global, and m_run from m_linger. Ending the run
// therefore leaves the other two alive for lingering and for the closing work.
TestRun::TestRun(GlobalState& state, std::optional<base::Error>& ended_with)
    : m_state(state),
      m_logger(*state.logger),
      m_error(ended_with),
      m_global(state.context.with_cancel()),
      m_linger(m_global.with_cancel()),
      m_run(scheduler::new_test_run_context(m_linger, m_logger)) {
  // Armed already in the constructor, so the exit event is sent even when load() fails.
  m_end.arm([this] { end(); });
}

// Destroying the members is what runs the armed steps, so the take-down needs no code here.
TestRun::~TestRun() = default;

base::Status TestRun::fail(base::Error error) {
  // Copied first, since the next line moves the error away. The take-down steps read m_error, so a
  // failure that was merely returned would look to them like a normal end.
  m_error = error;
  return base::fail(std::move(error));
}

base::Status TestRun::load(const std::string& argument, config::RuntimeOptions runtime_options,
                           const config::Config& command_line) {
  m_argument = argument;
  auto configured = load_and_configure_local_test(m_state, argument, std::move(runtime_options), command_line);
  if (!configured) return fail(configured.error());
  m_test = std::move(*configured);
  // Checks the derived options, the ones the run will really use, before any output or VU exists.
  if (auto checked = check_run_settings(m_test->derived.options, m_test->test.runtime_options, m_state.environment);
      !checked) {
    return fail(checked.error());
  }
  // Module instances of the VUs made from now on subscribe to the process's bus.
  if (m_test->test.pre_init_state) m_test->test.pre_init_state->events = m_state.events.get();
  print_banner(m_state);
  return {};
}

base::Status TestRun::init() {
  // The runner comes first because the scheduler is created over m_run_state, which make_runner
  // fills.
  if (auto made = make_runner(); !made) return made;
  if (auto made = make_scheduler(); !made) return made;

  // The progress display: the scheduler's bar, then one per scenario.
  std::vector<ui::ProgressBar*> bars{&m_scheduler->init_progress()};
  // The bars belong to the scheduler and its executors; the display only gets pointers to them.
  for (const auto& executor : m_scheduler->executors()) bars.push_back(&executor->progress());
  m_progress.start(m_state, m_global, std::move(bars));

  if (auto made = make_outputs_and_metrics(); !made) return made;
  // The event goes out now, but the returned function is kept and called at the start of
  // execute(), so subscribers can work while the rest of the initialisation proceeds.
  m_init_answers = emit_run_event(m_state, m_global, base::Event{base::EventType::init, {}, {}});

  m_scheduler->init_progress().modify({ui::with_const_left("Init"), ui::with_const_progress(0, {"Starting outputs"})});
  // Must exist before the API server and the outputs start, as both are given this buffer.
  m_samples.emplace(static_cast<std::size_t>(m_test->derived.options.metric_samples_buffer_size.value()));
  if (auto started = start_api_server(); !started) return started;
  if (auto started = start_outputs(); !started) return started;

  print_execution_description();
  // Set before the VUs are initialised, so a signal during a long initialisation also aborts the
  // run in an orderly way.
  trap_signals();

  auto stop_vu_metrics = m_scheduler->init(m_run, *m_samples);
  if (!stop_vu_metrics) return fail(stop_vu_metrics.error());
  // Initialisation returns the function that stops the VU metrics; it is armed only on success,
  // when there is something to stop.
  m_vu_metrics_stop.arm(std::move(*stop_vu_metrics));
  // Armed last, so a run that fails during initialisation does not wait for Ctrl+C.
  if (m_test->derived.linger.value()) m_linger_wait.arm([this] { wait_for_linger(); });
  return {};
}

base::Status TestRun::execute() {
  // Completes the init event before the start event is sent, which keeps the two in order for
  // subscribers.
  m_init_answers();
  emit_run_event(m_state, m_global, base::Event{base::EventType::test_start, {}, {}})();

  // The error is stored without returning at once, because the test end event below has to go out
  // for failed runs too.
  if (auto ran = m_scheduler->run(m_global, m_run, *m_samples); !ran) m_error = ran.error();
  // Sent right away, while the returned function is left to the take-down.
  m_test_end_answers.arm(emit_run_event(m_state, m_global, base::Event{base::EventType::test_end, {}, {}}));
  if (m_error) {
    m_logger.debug("Test finished with an error", {{"error", m_error->message()}});
    return base::fail(*m_error);
  }
  // Only a warning: a run without a full iteration still counts as successful unless something
  // else failed.
  if (m_scheduler->state().get_full_iteration_count() == 0) {
    m_logger.warning("No script iterations fully finished, consider making the test duration longer");
  }
  // Reached only when the scheduler reported no error, so the mark set by the script does not hide
  // a more specific cause.
  if (m_test->test.test_status->failed()) {
    return fail(base::Error("test run was marked as failed").with_exit_code_if_none(base::ExitCode::marked_failed));
  }
  m_logger.debug("Test finished cleanly");
  return {};
}

// The test-run state: the runner over the bundle, the run tags and the shared metrics.
base::Status TestRun::make_runner() {
  LoadedTest& test = m_test->test;
  const config::Config& derived = m_test->derived;
  js::ScriptRunnerSettings settings;
  // The bundle changes hands here and test.bundle is empty afterwards; whatever load() needed from
  // it has been read by now.
  settings.bundle = std::move(test.bundle);
  settings.logger = &m_logger;
  settings.registry = test.registry.get();
  settings.builtin_metrics = &test.builtin_metrics;
  settings.test_status = test.test_status.get();
  settings.environment = test.runtime_options.env;
  // An unset or empty setting leaves the console logger of the settings at its default.
  if (derived.options.console_output.valid() && !derived.options.console_output.value().empty()) {
    auto console_file = open_console_output(m_state, derived.options.console_output.value());
    if (!console_file) return fail(console_file.error());
    settings.console_logger = std::move(*console_file);
  }
  auto runner = js::ScriptRunner::create(std::move(settings));
  if (!runner) return fail(runner.error());
  m_runner = std::move(*runner);
  if (auto set = m_runner->set_options(derived.options); !set) return fail(set.error());

  m_run_state.options = derived.options;
  m_run_state.runner = m_runner.get();
  m_run_state.registry = test.registry.get();
  m_run_state.builtin_metrics = test.builtin_metrics;
  m_run_state.logger = &m_logger;
  m_run_state.run_tags = m_runner->run_tags();
  // The script and the scheduler share one pass/fail mark.
  m_run_state.test_status =
      std::shared_ptr<scheduler::TestStatus>(test.test_status.get(), [](scheduler::TestStatus*) {});
  return {};
}

base::Status TestRun::make_scheduler() {
  m_logger.debug("Initializing the execution scheduler...");
  auto scheduler = scheduler::Scheduler::create(m_run_state, std::make_shared<scheduler::LocalController>());
  if (!scheduler) return fail(scheduler.error());
  m_scheduler = std::move(*scheduler);
  // Closes a circle: the scheduler is created over the runner, and only then can the runner be
  // given the scheduler's execution state.
  m_runner->set_execution_state(&m_scheduler->state());
  // Compares the largest possible number of VUs with the system's memory mapping limit before the
  // scheduler starts to initialise them.
  if (auto capacity = check_vu_capacity(m_scheduler->state().max_possible_vus(), read_memory_mapping_limit());
      !capacity) {
    return fail(capacity.error());
  }
  return {};
}

// Outputs, the metrics engine and the summary.
base::Status TestRun::make_outputs_and_metrics() {
  // Needs the execution plan, hence the scheduler must already exist.
  auto outputs = create_run_outputs(m_state, *m_test, m_scheduler->execution_plan());
  if (!outputs) return fail(outputs.error());
  m_outputs = std::move(*outputs);
  m_group_summary = std::make_shared<js::modules::GroupSummary>(m_logger);
  // Added whatever the summary mode is, because the API server also reads the group tree.
  m_outputs.list.push_back(group_summary_output(m_group_summary));
  m_engine = std::make_unique<metrics::MetricsEngine>(*m_test->test.registry, m_logger);

  const config::RuntimeOptions& runtime_options = m_test->test.runtime_options;
  const std::string summary_mode = runtime_options.summary_mode.value();
  // An empty mode is accepted and, like compact and full, leads to a summary; other words are
  // refused.
  if (!summary_mode.empty() && summary_mode != "compact" && summary_mode != "full" && summary_mode != "disabled") {
    return fail(base::Error("invalid summary mode"));
  }
  const bool no_thresholds = runtime_options.no_thresholds.value();
  // The ingester is left out only when nobody needs it: with the summary disabled but thresholds
  // active it is still created, and the same holds the other way round.
  if (!(summary_mode == "disabled" && no_thresholds)) {
    // Loading parsed and validated the thresholds already.
    if (auto initialised = m_engine->init_submetrics_and_thresholds(
            no_thresholds ? metrics::ThresholdsMode::skip : metrics::ThresholdsMode::run, m_test->thresholds,
            m_test->derived.options.system_tags);
        !initialised) {
      return fail(initialised.error());
    }
    m_ingester = m_engine->create_ingester();
    m_outputs.list.push_back(ingester_output(m_ingester));
  }
  if (summary_mode != "disabled") {
    m_summary = make_run_summary(m_state, *m_test, *m_engine, summary_mode);
    // When the summary output could not be made, the run goes on without one and no generation is
    // armed.
    if (m_summary) {
      m_summary->set_group_tree(&m_group_summary->group());
      m_outputs.list.push_back(m_summary->output());
      m_summary_generation.arm([this] { generate_summary(); });
    }
  }
  return {};
}

base::Status TestRun::start_api_server() {
  // An empty address switches the API server off, which is not an error.
  if (m_state.flags.address.empty()) return {};
  m_scheduler->init_progress().modify({ui::with_const_left("Init"), ui::with_const_progress(0, {"Init API server"})});
  // Mostly plain pointers into this run, so the server has to be shut down before these objects
  // go. The group callback holds a shared pointer instead and takes a new snapshot on each call.
  api::ControlSurface surface{
      .run = m_run,
      .samples = &*m_samples,
      .engine = m_engine.get(),
      .scheduler = m_scheduler.get(),
      .runner = m_runner.get(),
      .groups = [group_summary = m_group_summary] { return snapshot_group_tree(group_summary->group()); },
      .logger = &m_logger};
  auto started = start_run_api_server(m_state, std::move(surface));
  if (!started) return fail(started.error());
  m_api_server = std::move(*started);
  if (m_api_server) m_api_server_shutdown.arm([this] { shut_down_api_server(); });
  return {};
}

// Starts the outputs, then the threshold calculations over the samples they are given.
base::Status TestRun::start_outputs() {
  auto output_logger =
      std::make_shared<base::FieldLogger>(m_logger, base::LogFields{{"component", std::string("output-manager")}});
  // An output may ask for the run to stop. The callback holds its own copy of the run context and
  // aborts the run with the output's error.
  m_output_manager = std::make_unique<output::Manager>(
      m_outputs.list, output_logger, [&logger = m_logger, run = m_run](const base::Error& error) {
        logger.error("Received error to stop from output", {{"error", error.message()}});
        scheduler::abort_test_run(run, error);
      });
  if (auto started = m_output_manager->start(*m_samples); !started) return fail(started.error());
  // Armed only after a successful start, so finish() is not called on a manager that failed to
  // start.
  m_outputs_stop.arm([this] { stop_outputs(); });

  if (!m_test->test.runtime_options.no_thresholds.value() && m_ingester) {
    // Crossed thresholds may abort the run through the first callback; the second supplies the
    // elapsed time. The returned function makes the final evaluation and may be empty, hence the
    // check before arming.
    m_threshold_finalizer = m_engine->start_threshold_calculations(
        m_ingester, [run = m_run](base::Error error) { scheduler::abort_test_run(run, std::move(error)); },
        [this] { return m_scheduler->state().get_current_test_run_duration(); });
  }
  if (m_threshold_finalizer) m_thresholds_finalization.arm([this] { finalize_thresholds(); });
  m_sample_drain.arm([this] { drain_samples(); });
  return {};
}

void TestRun::print_execution_description() {
  const bool colors = !m_state.flags.no_color && m_state.stdout_writer->is_terminal();
  const std::string description =
      execution_description(m_argument, m_outputs.descriptions, *m_scheduler, m_test->derived.options, colors);
  // In quiet mode the description goes to the debug log instead of the console.
  if (m_state.flags.quiet) {
    m_logger.debug(description);
  } else {
    m_state.stdout_writer->write(description);
  }
}

void TestRun::trap_signals() {
  // The first callback ends the run in an orderly way; the second cancels everything and exits the
  // process at once.
  m_signals.emplace(
      m_state,
      [this](int signal) {
        // The abort comes before m_linger is cancelled: m_run derives from m_linger, so the other
        // order could end the run without this error and its exit code.
        scheduler::abort_test_run(
            m_run, base::Error(base::format_message("test run was aborted because vexa received a '%s' signal",
                                                    stop_signal_name(signal)))
                       .with_exit_code_if_none(base::ExitCode::aborted_externally)
                       .with_abort_reason_if_none(base::AbortReason::user_stop));
        m_linger.cancel();
      },
      [this] {
        m_global.cancel();
        m_state.os_exit(static_cast<int>(base::ExitCode::aborted_externally));
      });
}

void TestRun::wait_for_linger() {
  // Already cancelled when a signal stopped the run, in which case a second Ctrl+C is not asked
  // for.
  if (m_linger.is_done()) return;
  const std::string notice = "The test is done, but --linger was enabled, so vexa is waiting for Ctrl+C to continue...";
  m_logger.debug(notice);
  if (!m_state.flags.quiet) m_state.stdout_writer->write(notice + "\n");
  m_linger.wait();
  m_logger.debug("Ctrl+C received, exiting...");
}

void TestRun::drain_samples() {
  m_logger.debug("Waiting for metrics and traces processing to finish...");
  // Closing the buffer tells the readers that no more samples will come. Waiting first would
  // block, as the manager would go on expecting samples.
  m_samples->close();
  m_output_manager->wait();
  m_logger.debug("Metrics and traces processing finished!");
}

void TestRun::finalize_thresholds() {
  m_logger.debug("Finalizing thresholds...");
  const std::vector<std::string> crossed = m_threshold_finalizer();
  if (crossed.empty()) return;
  std::string names;
  // Puts a separator before each name but the first, so crossed metrics a and b read "a, b".
  for (const auto& name : crossed) names += (names.empty() ? "" : ", ") + name;
  base::Error error = base::Error(base::format_message("thresholds on metrics '%s' have been crossed", names))
                          .with_exit_code_if_none(base::ExitCode::thresholds_crossed)
                          .with_abort_reason_if_none(base::AbortReason::threshold_end);
  // The earlier error is kept, so an aborted run keeps its own exit code even if thresholds were
  // crossed too.
  if (m_error) {
    m_logger.debug("Crossed thresholds, but test already exited with another error", {{"error", m_error->message()}});
  } else {
    m_error = std::move(error);
  }
}

void TestRun::stop_outputs() {
  m_logger.debug("Stopping outputs...");
  // The outputs are told how the run ended, so m_error should already include crossed thresholds.
  m_output_manager->finish(m_error);
}

void TestRun::shut_down_api_server() {
  // Waits at most one second. A failure is only logged at debug level and leaves the run's outcome
  // as it is.
  if (auto stopped = m_api_server->shutdown(std::chrono::seconds(1)); !stopped) {
    m_logger.debug("REST API server did not shut down correctly", {{"error", stopped.error().message()}});
  }
}

// Comes after the thresholds are final and the outputs stopped.
void TestRun::generate_summary() {
  m_logger.debug("Generating the end-of-test summary...");
  // Uses m_global and not m_run, which may be over by now; handleSummary still needs a live
  // context to run in.
  m_summary->generate(*m_runner, m_global, m_scheduler->state().get_current_test_run_duration(), *m_engine);
}

// However far the run got, its subscribers hear why it ended, then every subscription goes.
void TestRun::end() {
  // Called at once, and before the contexts are cancelled, because the event is sent under
  // m_global.
  emit_run_event(m_state, m_global, base::Event{base::EventType::exit, base::ExitData{m_error}, {}})();
  // Follows the exit event, since subscribers removed earlier would miss it.
  if (m_state.events) m_state.events->unsubscribe_all();
  m_linger.cancel();
  m_global.cancel();
  if (m_error) {
    m_logger.debug("Everything has finished, exiting vexa with an error!", {{"error", m_error->message()}});
  } else {
    m_logger.debug("Everything has finished, exiting vexa normally!");
  }
}

}  // namespace vexa::cli

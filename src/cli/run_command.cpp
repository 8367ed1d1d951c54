#include "cli/run_command.h"

#include <cmath>
#include <csignal>
#include <functional>
#include <thread>

#include "base/exit_code.h"
#include "base/field_logger.h"
#include "base/message_format.h"
#include "cli/banner.h"
#include "cli/console_output.h"
#include "cli/run_api_server.h"
#include "cli/run_outputs.h"
#include "cli/run_start_checks.h"
#include "cli/run_summary.h"
#include "cli/test_loading.h"
#include "cli/vu_capacity.h"
#include "js/run/script_runner.h"
#include "metrics/metrics_engine.h"
#include "metrics/thresholds.h"
#include "output/manager.h"
#include "scenarios/scenario_configs.h"
#include "scheduler/controller.h"
#include "scheduler/scheduler.h"
#include "scheduler/test_abort.h"
#include "ui/progress_display.h"

namespace vexa::cli {

namespace {

// Steps registered while starting, run in reverse order when the command ends, however it ends.
class TakeDown {
 public:
  ~TakeDown() { run(); }
  void add(std::function<void()> step) { m_steps.push_back(std::move(step)); }
  void run() {
    while (!m_steps.empty()) {
      auto step = std::move(m_steps.back());
      m_steps.pop_back();
      step();
    }
  }

 private:
  std::vector<std::function<void()>> m_steps;
};

// How long the run waits for the subscribers of one of its events at most.
constexpr auto k_event_wait_limit = std::chrono::minutes(30);

// Emits a phase of the run on the process's bus. The answer waits for the subscribers (at most the
// limit, not past the global run context) and logs a failed wait as a warning: it never stops the run.
std::function<void()> emit_run_event(GlobalState& state, const base::Context& global, base::Event event) {
  if (!state.events) return [] {};
  base::EventBus::WaitFunction wait = state.events->emit(std::move(event));
  return [&state, global, wait = std::move(wait)] {
    const base::Context limited = global.with_timeout(k_event_wait_limit);
    if (base::Status waited = wait(limited); !waited) state.logger->warning(waited.error().message());
    limited.cancel();
  };
}

std::string cyan(const std::string& text, bool colors) { return colors ? "\x1b[36m" + text + "\x1b[0m" : text; }

// The lines printed before the scheduler starts: where it runs, the script, the outputs, the scenarios.
std::string execution_description(const std::string& argument, const std::vector<std::string>& outputs,
                                  const scheduler::Scheduler& scheduler, const config::Options& options, bool colors) {
  std::string text = "\n";
  text += "     execution: " + cyan("local", colors) + "\n";
  text += "        script: " + cyan(argument, colors) + "\n";
  std::string joined;
  for (const auto& output : outputs) joined += (joined.empty() ? "" : ", ") + output;
  text += "        output: " + cyan(joined.empty() ? "-" : joined, colors) + "\n\n";

  const auto& plan = scheduler.execution_plan();
  std::uint64_t max_vus = 0;
  for (const auto& step : plan) max_vus = std::max(max_vus, step.planned_vus + step.max_unplanned_vus);
  const base::Duration last_offset = plan.empty() ? base::Duration::zero() : plan.back().time_offset;
  const auto rounded = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::llround(std::chrono::duration<double, std::milli>(last_offset).count() / 100.0)) *
      100);
  const double share = options.execution_segment ? options.execution_segment->float_length() * 100 : 100.0;
  const auto& configs = scheduler.executor_configs();
  const std::string count =
      configs.size() == 1 ? std::string("1 scenario") : base::format_message("%d scenarios", configs.size());
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.2f", share);
  text += "     scenarios: " +
          cyan(base::format_message("(%s%%) %s, %d max VUs, %s max duration (incl. graceful stop):", percent, count,
                                    max_vus, base::format_duration(rounded)),
               colors) +
          "\n";
  const auto& tuple = scheduler.state().execution_tuple();
  for (const auto& config : configs) {
    text += "              * " + config->get_name() + ": " + config->get_description(tuple) + "\n";
  }
  return text + "\n";
}

// The name a stopping signal is reported by: "interrupt" (Ctrl+C) or "terminated" (SIGTERM).
std::string stop_signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return base::format_message("signal %d", signal);
  }
}

// The signal's abbreviation for the log's "sig" field.
std::string stop_signal_abbreviation(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return std::to_string(signal);
  }
}

// First interrupt or termination: abort the test gracefully; second: end the process at once.
class SignalTrap {
 public:
  SignalTrap(GlobalState& state, std::function<void(int)> first, std::function<void()> second)
      : m_state(state), m_signals(2) {
    state.logger->debug("Trapping interrupt signals so vexa can handle them gracefully...");
    state.signal_notify(m_signals, {SIGINT, SIGTERM});
    m_task = std::thread([this, first = std::move(first), second = std::move(second)] {
      int received = 0;
      while (auto signal = m_signals.receive()) {
        if (*signal < 0) break;
        ++received;
        if (received == 1) {
          m_state.logger->debug("Stopping vexa in response to signal...", {{"sig", stop_signal_abbreviation(*signal)}});
          first(*signal);
        } else {
          m_state.logger->error("Aborting vexa in response to signal", {{"sig", stop_signal_abbreviation(*signal)}});
          second();
        }
      }
    });
  }
  void release() {
    if (!m_task.joinable()) return;
    m_state.logger->debug("Releasing signal trap...");
    m_state.signal_stop(m_signals);
    m_signals.close();
    m_task.join();
  }
  ~SignalTrap() { release(); }

 private:
  GlobalState& m_state;
  base::Channel<int> m_signals;
  std::thread m_task;
};

}  // namespace

base::Status run_test_command(GlobalState& state, const std::string& argument, config::RuntimeOptions runtime_options,
                              const config::Config& command_line) {
  base::Logger& logger = *state.logger;
  std::optional<base::Error> run_error;
  TakeDown take_down;
  take_down.add([&] {
    if (run_error) {
      logger.debug("Everything has finished, exiting vexa with an error!", {{"error", run_error->message()}});
    } else {
      logger.debug("Everything has finished, exiting vexa normally!");
    }
  });
  // Early ends run the registered steps while everything they use still exists.
  auto fail_now = [&](const base::Error& error) {
    run_error = error;
    take_down.run();
    return base::fail(error);
  };
  const base::Context global = state.context.with_cancel();
  take_down.add([global] { global.cancel(); });
  const base::Context linger = global.with_cancel();
  take_down.add([linger] { linger.cancel(); });
  const scheduler::TestRunContext run = scheduler::new_test_run_context(linger, logger);
  // However the run ends, its subscribers hear why, then every subscription goes.
  take_down.add([&] {
    emit_run_event(state, global, base::Event{base::EventType::exit, base::ExitData{run_error}, {}})();
    if (state.events) state.events->unsubscribe_all();
  });

  auto configured = load_and_configure_local_test(state, argument, std::move(runtime_options), command_line);
  if (!configured) return fail_now(configured.error());
  if (auto checked =
          check_run_settings(configured->derived.options, configured->test.runtime_options, state.environment);
      !checked) {
    return fail_now(checked.error());
  }
  LoadedTest& test = configured->test;
  // Module instances of the VUs made from now on subscribe to the process's bus.
  if (test.pre_init_state) test.pre_init_state->events = state.events.get();
  const config::Config& derived = configured->derived;
  print_banner(state);

  // The test-run state: the runner over the bundle, the run tags and the shared metrics.
  js::ScriptRunnerSettings runner_settings;
  runner_settings.bundle = std::move(test.bundle);
  runner_settings.logger = &logger;
  runner_settings.registry = test.registry.get();
  runner_settings.builtin_metrics = &test.builtin_metrics;
  runner_settings.test_status = test.test_status.get();
  runner_settings.environment = test.runtime_options.env;
  if (derived.options.console_output.valid() && !derived.options.console_output.value().empty()) {
    auto console_file = open_console_output(state, derived.options.console_output.value());
    if (!console_file) return fail_now(console_file.error());
    runner_settings.console_logger = std::move(*console_file);
  }
  auto runner = js::ScriptRunner::create(std::move(runner_settings));
  if (!runner) return fail_now(runner.error());
  if (auto set = (*runner)->set_options(derived.options); !set) return fail_now(set.error());

  scheduler::TestRunState run_state;
  run_state.options = derived.options;
  run_state.runner = runner->get();
  run_state.registry = test.registry.get();
  run_state.builtin_metrics = test.builtin_metrics;
  run_state.logger = &logger;
  run_state.run_tags = (*runner)->run_tags();
  // The script and the scheduler share one pass/fail mark.
  run_state.test_status = std::shared_ptr<scheduler::TestStatus>(test.test_status.get(), [](scheduler::TestStatus*) {});

  logger.debug("Initializing the execution scheduler...");
  auto scheduler = scheduler::Scheduler::create(run_state, std::make_shared<scheduler::LocalController>());
  if (!scheduler) return fail_now(scheduler.error());
  (*runner)->set_execution_state(&(*scheduler)->state());
  if (auto capacity = check_vu_capacity((*scheduler)->state().max_possible_vus(), read_memory_mapping_limit());
      !capacity) {
    return fail_now(capacity.error());
  }

  // The progress display: the scheduler's bar, then one per scenario.
  const base::Context progress_context = global.with_cancel();
  std::thread progress_task;
  take_down.add([&] {
    progress_context.cancel();
    if (progress_task.joinable()) progress_task.join();
  });
  std::vector<ui::ProgressBar*> bars{&(*scheduler)->init_progress()};
  for (const auto& executor : (*scheduler)->executors()) bars.push_back(&executor->progress());
  ui::ProgressOutput progress_output{
      state.stdout_writer, state.stderr_writer, state.signal_notify, state.signal_stop, {},
      state.flags.quiet,   state.flags.no_color};
  progress_task = std::thread([&, bars] { ui::show_progress(progress_context, progress_output, bars, logger); });

  // Outputs, the metrics engine and the summary.
  auto outputs = create_run_outputs(state, *configured, (*scheduler)->execution_plan());
  if (!outputs) return fail_now(outputs.error());
  // The group tree is rebuilt from the samples for the summary and the control API.
  auto group_summary = std::make_shared<js::modules::GroupSummary>(logger);
  outputs->list.push_back(group_summary_output(group_summary));
  metrics::MetricsEngine engine(*test.registry, logger);
  const std::string summary_mode = test.runtime_options.summary_mode.value();
  if (!summary_mode.empty() && summary_mode != "compact" && summary_mode != "full" && summary_mode != "disabled") {
    return fail_now(base::Error("invalid summary mode"));
  }
  const bool no_thresholds = test.runtime_options.no_thresholds.value();
  std::shared_ptr<metrics::MetricsIngester> ingester;
  if (!(summary_mode == "disabled" && no_thresholds)) {
    auto thresholds =
        metrics::thresholds_from_option(derived.options.thresholds.value_or(std::map<std::string, nlohmann::json>{}));
    if (!thresholds) return fail_now(thresholds.error());
    if (auto initialised = engine.init_submetrics_and_thresholds(
            no_thresholds ? metrics::ThresholdsMode::skip : metrics::ThresholdsMode::run, *thresholds,
            derived.options.system_tags);
        !initialised) {
      return fail_now(initialised.error());
    }
    ingester = engine.create_ingester();
    outputs->list.push_back(ingester_output(ingester));
  }
  std::unique_ptr<RunSummary> summary;
  if (summary_mode != "disabled") {
    summary = make_run_summary(state, *configured, engine, summary_mode);
    if (summary) {
      summary->set_group_tree(&group_summary->group());
      outputs->list.push_back(summary->output());
    }
  }
  // The summary comes after the thresholds are final and the outputs stopped.
  if (summary) {
    take_down.add([&] {
      logger.debug("Generating the end-of-test summary...");
      summary->generate(**runner, global, (*scheduler)->state().get_current_test_run_duration(), engine);
    });
  }

  // Its subscribers are waited for once the VUs are initialised.
  std::function<void()> wait_for_init = emit_run_event(state, global, base::Event{base::EventType::init, {}, {}});

  (*scheduler)->init_progress().modify({ui::with_const_left("Init"), ui::with_const_progress(0, {"Starting outputs"})});
  auto output_logger =
      std::make_shared<base::FieldLogger>(logger, base::LogFields{{"component", std::string("output-manager")}});
  output::Manager manager(outputs->list, output_logger, [&logger, run](const base::Error& error) {
    logger.error("Received error to stop from output", {{"error", error.message()}});
    scheduler::abort_test_run(run, error);
  });
  metrics::SampleQueue samples(static_cast<std::size_t>(derived.options.metric_samples_buffer_size.value()));

  std::unique_ptr<api::ControlServer> api_server;
  if (!state.flags.address.empty()) {
    (*scheduler)
        ->init_progress()
        .modify({ui::with_const_left("Init"), ui::with_const_progress(0, {"Init API server"})});
    api::ControlSurface surface{.run = run,
                                .samples = &samples,
                                .engine = &engine,
                                .scheduler = scheduler->get(),
                                .runner = runner->get(),
                                .groups = [group_summary] { return snapshot_group_tree(group_summary->group()); },
                                .logger = &logger};
    auto started = start_run_api_server(state, std::move(surface));
    if (!started) return fail_now(started.error());
    api_server = std::move(*started);
    if (api_server) {
      take_down.add([&] {
        if (auto stopped = api_server->shutdown(std::chrono::seconds(1)); !stopped) {
          logger.debug("REST API server did not shut down correctly", {{"error", stopped.error().message()}});
        }
      });
    }
  }
  if (auto started = manager.start(samples); !started) return fail_now(started.error());
  take_down.add([&] {
    logger.debug("Stopping outputs...");
    manager.finish(run_error);
  });

  metrics::MetricsEngine::Finalizer finalize_thresholds;
  if (!no_thresholds && ingester) {
    finalize_thresholds = engine.start_threshold_calculations(
        ingester, [run](base::Error error) { scheduler::abort_test_run(run, std::move(error)); },
        [&] { return (*scheduler)->state().get_current_test_run_duration(); });
  }
  if (finalize_thresholds) {
    take_down.add([&] {
      logger.debug("Finalizing thresholds...");
      const std::vector<std::string> crossed = finalize_thresholds();
      if (crossed.empty()) return;
      std::string names;
      for (const auto& name : crossed) names += (names.empty() ? "" : ", ") + name;
      base::Error error = base::Error(base::format_message("thresholds on metrics '%s' have been crossed", names))
                              .with_exit_code_if_none(base::ExitCode::thresholds_crossed)
                              .with_abort_reason_if_none(base::AbortReason::threshold_end);
      if (run_error) {
        logger.debug("Crossed thresholds, but test already exited with another error",
                     {{"error", run_error->message()}});
      } else {
        run_error = std::move(error);
      }
    });
  }
  take_down.add([&] {
    logger.debug("Waiting for metrics and traces processing to finish...");
    samples.close();
    manager.wait();
    logger.debug("Metrics and traces processing finished!");
  });

  const bool colors = !state.flags.no_color && state.stdout_writer->is_terminal();
  const std::string description =
      execution_description(argument, outputs->descriptions, **scheduler, derived.options, colors);
  if (state.flags.quiet) {
    logger.debug(description);
  } else {
    state.stdout_writer->write(description);
  }

  SignalTrap signals(
      state,
      [&](int signal) {
        scheduler::abort_test_run(
            run, base::Error(base::format_message("test run was aborted because vexa received a '%s' signal",
                                                  stop_signal_name(signal)))
                     .with_exit_code_if_none(base::ExitCode::aborted_externally)
                     .with_abort_reason_if_none(base::AbortReason::user_stop));
        linger.cancel();
      },
      [&] {
        global.cancel();
        state.os_exit(static_cast<int>(base::ExitCode::aborted_externally));
      });
  take_down.add([&] { signals.release(); });

  auto stop_vu_metrics = (*scheduler)->init(run, samples);
  if (!stop_vu_metrics) return fail_now(stop_vu_metrics.error());
  take_down.add([&] { (*stop_vu_metrics)(); });

  if (derived.linger.value()) {
    take_down.add([&] {
      if (linger.is_done()) return;
      const std::string notice =
          "The test is done, but --linger was enabled, so vexa is waiting for Ctrl+C to continue...";
      logger.debug(notice);
      if (!state.flags.quiet) state.stdout_writer->write(notice + "\n");
      linger.wait();
      logger.debug("Ctrl+C received, exiting...");
    });
  }

  wait_for_init();
  emit_run_event(state, global, base::Event{base::EventType::test_start, {}, {}})();

  if (auto ran = (*scheduler)->run(global, run, samples); !ran) run_error = ran.error();
  std::function<void()> wait_for_test_end =
      emit_run_event(state, global, base::Event{base::EventType::test_end, {}, {}});
  take_down.add([&] { wait_for_test_end(); });
  if (run_error) {
    logger.debug("Test finished with an error", {{"error", run_error->message()}});
  } else {
    if ((*scheduler)->state().get_full_iteration_count() == 0) {
      logger.warning("No script iterations fully finished, consider making the test duration longer");
    }
    if (test.test_status->failed()) {
      run_error = base::Error("test run was marked as failed").with_exit_code_if_none(base::ExitCode::marked_failed);
    } else {
      logger.debug("Test finished cleanly");
    }
  }
  take_down.run();
  if (run_error) return base::fail(*run_error);
  return {};
}

}  // namespace vexa::cli

/*
 * Prepares a load test from its options and runs it to the end. create() turns the scenarios into
 * a plan, a shared execution state and the executors that have work; init() fills the state with
 * VUs and initialises the executors; run() goes through setup, the executors and teardown. The
 * controller is signalled between these phases, and a failed signal ends the sequence there.
 * Errors travel as return values, which init() and run() replace with the abort reason when the
 * test was aborted. A separate thread emits the VU counts from init() until it is stopped.
 */
#include "scheduler/scheduler.h"

#include <sched.h>

#include <algorithm>
#include <atomic>

#include "base/field_logger.h"
#include "base/message_format.h"
#include "metrics/sample.h"
#include "scenarios/execution_tuple.h"
#include "scenarios/scenario_configs.h"
#include "ui/fixed_width_text.h"

namespace vexa::scheduler {

namespace {

constexpr auto k_vu_metrics_interval = std::chrono::seconds(1);

// Processors this process may run on, for the VU-initialisation workers.
std::size_t usable_processors() {
  // The affinity mask counts the processors this thread may use, so a process pinned to 2 of 16
  // gets 2. If the call fails, hardware_concurrency steps in; it may answer 0, which is raised to
  // 1.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1U, std::thread::hardware_concurrency());
}

std::string error_text(const base::Status& status) { return status ? std::string() : status.error().message(); }

base::Error context_error(const base::Context& context) {
  return context.cause().value_or(base::context_canceled_error());
}

}  // namespace

// Leaves the plan, state and executors for create() to fill in. A null logger in the test is
// replaced by an owned one, so that the other methods can log without a null check.
Scheduler::Scheduler(TestRunState& test, std::shared_ptr<Controller> controller)
    : m_test(test),
      m_controller(controller ? std::move(controller) : std::make_shared<LocalController>()),
      m_null_logger(test.logger == nullptr ? std::make_unique<base::NullLogger>() : nullptr),
      m_logger(test.logger != nullptr ? test.logger : m_null_logger.get()),
      m_init_progress({ui::with_const_left("Init")}) {}

// The emission thread uses members of this object, and destroying a joinable std::thread
// terminates the process, so it is joined before the members go.
Scheduler::~Scheduler() { stop_vu_metrics_emission(); }

// The order matters: the plan gives the VU limits, the state is made from those limits, and each
// executor is handed a reference to the state. On an error the half-filled scheduler is dropped.
base::Result<std::unique_ptr<Scheduler>> Scheduler::create(TestRunState& test, std::shared_ptr<Controller> controller) {
  std::unique_ptr<Scheduler> scheduler(new Scheduler(test, std::move(controller)));
  const config::Options& options = test.options;

  base::Result<scenarios::ExecutionTuple> tuple = scenarios::new_execution_tuple(
      options.execution_segment, options.execution_segment_sequence.value_or(scenarios::ExecutionSegmentSequence()));
  if (!tuple) return std::unexpected(std::move(tuple.error()));

  const scenarios::ScenarioConfigs scenarios = options.scenarios.value_or(scenarios::ScenarioConfigs());
  scheduler->m_execution_plan = scenarios::full_execution_requirements(scenarios, *tuple);
  scheduler->m_max_duration = scenarios::max_test_duration(scheduler->m_execution_plan);
  const std::uint64_t max_planned = scenarios::max_planned_vus(scheduler->m_execution_plan);
  scheduler->m_max_possible_vus = scenarios::max_possible_vus(scheduler->m_execution_plan);
  scheduler->m_state = std::make_unique<ExecutionState>(test, *tuple, max_planned, scheduler->m_max_possible_vus);

  scheduler->m_executor_configs = scenarios::sorted_scenario_configs(scenarios);
  for (const auto& config : scheduler->m_executor_configs) {
    // A scenario without work in this segment gets no executor but stays in m_executor_configs, so
    // the two lists can differ in length and must not be matched by index.
    if (!config->has_work(*tuple)) {
      scheduler->m_logger->debug(base::format_message("Executor '%s' is disabled for segment %s due to lack of work!",
                                                      config->get_name(), tuple->segment().to_string()));
      continue;
    }
    auto logger = std::make_shared<base::FieldLogger>(
        *scheduler->m_logger, base::LogFields{{"scenario", config->get_name()}, {"executor", config->get_type()}});
    base::Result<std::unique_ptr<Executor>> executor = make_executor(config, *scheduler->m_state, std::move(logger));
    if (!executor) return std::unexpected(std::move(executor.error()));
    scheduler->m_executors.push_back(std::move(*executor));
  }

  // Pausing here makes run_test wait for a resume before setup; init() still goes ahead.
  if (options.paused.value()) {
    if (base::Status paused = scheduler->m_state->pause(); !paused) return std::unexpected(std::move(paused.error()));
  }
  return scheduler;
}

// When the test was aborted, the given result, even a success, gives way to the abort reason and
// the status becomes interrupted. Otherwise the result passes through unchanged.
base::Status Scheduler::substitute_abort_reason(const TestRunContext& run, base::Status result) {
  std::optional<base::Error> reason = cancel_reason_if_test_aborted(run);
  if (!reason) return result;
  m_logger->debug(base::format_message("The test run was interrupted, returning '%s' instead of '%s'", *reason,
                                       error_text(result)));
  m_state->set_execution_status(ExecutionStatus::interrupted);
  return std::unexpected(std::move(*reason));
}

base::Result<StopVuMetrics> Scheduler::init(const TestRunContext& run, metrics::SampleQueue& samples) {
  if (base::Status started = signal_and_wait(*m_controller, k_event_init_start); !started) {
    return std::unexpected(std::move(started.error()));
  }

  start_vu_metrics_emission(run.context, samples);
  // The function holds a plain pointer to this scheduler, so it must not be called after the
  // scheduler is destroyed.
  StopVuMetrics stop = [this] { stop_vu_metrics_emission(); };

  // Initialisation runs under the emission's context, so stopping the emission also cancels the
  // contexts derived from it here.
  base::Status result = init_vus_and_executors(m_emission_context, samples);
  result = substitute_abort_reason(run, std::move(result));
  // The caller gets the stop function only on success, so a failed initialisation has to end the
  // emission itself.
  if (!result) stop();
  result = signal_error_or_wait(*m_controller, k_event_init_done, std::move(result));
  if (!result) return std::unexpected(std::move(result.error()));
  return stop;
}

// Takes the queue by value because the thread uses its copy after init() has returned. It must not
// run while an earlier emission thread is unjoined: assigning to a joinable std::thread terminates
// the process.
void Scheduler::start_vu_metrics_emission(const base::Context& parent, metrics::SampleQueue samples) {
  std::lock_guard lock(m_emission_mutex);
  m_emission_context = parent.with_cancel();
  m_logger->debug("Starting emission of VUs and VUsMax metrics...");
  m_emission_thread = std::thread([this, context = m_emission_context, samples]() mutable {
    const metrics::BuiltinMetrics& builtin = m_test.builtin_metrics;
    // The wait answers true once the context has ended, which leaves the loop. The first samples
    // therefore come one interval after the start, not at once.
    while (!context.wait_for(k_vu_metrics_interval)) {
      const metrics::SampleTime now = m_test.clock->wall_now();
      std::vector<metrics::Sample> list{
          metrics::Sample(metrics::TimeSeries{builtin.vus, m_test.run_tags}, now,
                          static_cast<double>(m_state->get_currently_active_vus_count())),
          metrics::Sample(metrics::TimeSeries{builtin.vus_max, m_test.run_tags}, now,
                          static_cast<double>(m_state->get_initialized_vus_count())),
      };
      metrics::push_if_not_done(context, samples,
                                std::make_shared<metrics::ConnectedSamples>(std::move(list), m_test.run_tags, now));
    }
    m_logger->debug("Metrics emission of VUs and VUsMax metrics stopped");
  });
}

// After the join the thread is no longer joinable, so later calls return at once. The mutex is
// held through the join, so a concurrent caller returns only after the thread has ended, and the
// thread itself must never take this mutex.
void Scheduler::stop_vu_metrics_emission() {
  std::lock_guard lock(m_emission_mutex);
  if (!m_emission_thread.joinable()) return;
  m_logger->debug("Stopping vus and vux_max metrics emission...");
  m_emission_context.cancel();
  m_emission_thread.join();
}

base::Status Scheduler::init_vus_and_executors(const base::Context& context, metrics::SampleQueue& samples) {
  const std::uint64_t needed = m_state->max_planned_vus();
  m_init_progress.modify({ui::with_const_progress(0, {"Init VUs..."})});
  base::FieldLogger logger(*m_logger, {{"phase", std::string("execution-scheduler-init")}});
  logger.debug("Start of initialization", {{"neededVUs", static_cast<std::int64_t>(needed)},
                                           {"executorsCount", static_cast<std::int64_t>(m_executors.size())}});

  // A child context, because init_vus_in_parallel cancels it at the first failure; cancelling the
  // one passed in would also end the metrics emission.
  const base::Context init_context = context.with_cancel();
  m_state->set_execution_status(ExecutionStatus::init_vus);
  if (base::Status made = init_vus_in_parallel(init_context, samples, needed); !made) return made;

  // The function below outlives this call, so it holds its own copy of the queue instead of the
  // reference. VUs made later go through the same init_vu.
  metrics::SampleQueue queue = samples;
  m_state->set_init_vu_function([this, queue](const base::Context& vu_context, base::Logger& vu_logger) mutable {
    return init_vu(vu_context, vu_logger, queue);
  });
  m_state->set_execution_status(ExecutionStatus::init_executors);
  logger.debug("Finished initializing needed VUs, start initializing executors...");

  for (const auto& executor : m_executors) {
    if (base::Status initialized = executor->init(init_context); !initialized) {
      return base::fail(base::Error::wrap(
          initialized.error(),
          base::format_message("error while initializing executor %s", executor->config().get_name())));
    }
    logger.debug(base::format_message("Initialized executor %s", executor->config().get_name()));
  }

  m_state->set_execution_status(ExecutionStatus::init_done);
  logger.debug("Initialization completed");
  return {};
}

// A feeder thread offers one token per VU, workers turn tokens into VUs, and this thread collects
// the outcomes. Each of the count VUs must yield exactly one result, made or not; with fewer, the
// collecting loop would wait forever.
base::Status Scheduler::init_vus_in_parallel(const base::Context& context, metrics::SampleQueue& samples,
                                             std::uint64_t count) {
  base::FieldLogger logger(*m_logger, {{"phase", std::string("execution-scheduler-init")}});
  // Shared ownership, since the progress function may still be called after this method has
  // returned.
  auto done = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto total = static_cast<std::int64_t>(count);
  const std::string total_text = base::format_message("/%d VUs initialized", total);
  m_init_progress.modify({ui::with_progress([done, total, total_text] {
    const std::int64_t made = done->load();
    // With 25 of 100 made the fraction is 0.25; with nothing to make it is 1, which avoids
    // dividing zero by zero.
    return ui::ProgressReport{total > 0 ? static_cast<double>(made) / static_cast<double>(total) : 1.0,
                              {ui::fixed_length_int(made, total) + total_text}};
  })});

  // There is room for every result, so neither the workers nor the feeder block when sending one.
  base::Channel<base::Status> results(count);
  base::Channel<char> tokens(1);
  std::thread feeder([&] {
    for (std::uint64_t offered = 0; offered < count; ++offered) {
      // Fails once the context has ended. With a count of 10 and a failure at offered 6, tokens 0
      // to 5 get their results from workers, and the inner loop adds four errors for 6 to 9.
      if (!tokens.send('v', context)) {
        for (; offered < count; ++offered) results.send(std::unexpected(context_error(context)));
        break;
      }
    }
    // Closing makes the workers' receive come back empty once the tokens are used up, which ends
    // their loops.
    tokens.close();
  });
  std::vector<std::thread> workers;
  // With 8 processors and 3 VUs this gives 3 workers. A count of 0 still gives one, which finds
  // the channel closed and leaves.
  const std::size_t worker_count = std::min<std::size_t>(usable_processors(), std::max<std::uint64_t>(count, 1));
  for (std::size_t index = 0; index < worker_count; ++index) {
    workers.emplace_back([&] {
      while (tokens.receive()) {
        base::Result<VuPointer> vu = init_vu(context, logger, samples);
        if (vu) {
          // The VU joins the state before its result is sent, so once all results are in, every VU
          // that was made is there too.
          m_state->add_initialized_vu(std::move(*vu));
          done->fetch_add(1);
          results.send(base::Status());
        } else {
          results.send(std::unexpected(std::move(vu.error())));
        }
      }
    });
  }

  base::Status first_error;
  for (std::uint64_t received = 0; received < count; ++received) {
    std::optional<base::Status> result = results.receive();
    // A status is true on success, so !first_error means that a failure is already held and later
    // ones are dropped. The loop still receives the full count after the cancel.
    if (!result || *result || !first_error) continue;
    logger.debug("VU initialization returned with an error, aborting...", {{"error", result->error().message()}});
    first_error = std::move(*result);
    context.cancel();
  }
  // The threads use this method's locals by reference, so they must be joined before it returns.
  feeder.join();
  for (auto& worker : workers) worker.join();
  return first_error;
}

base::Result<VuPointer> Scheduler::init_vu(const base::Context& context, base::Logger& logger,
                                           metrics::SampleQueue& samples) {
  const auto [local_id, global_id] = m_state->get_unique_vu_identifiers();
  base::Result<VuPointer> vu = m_test.runner->new_vu(context, local_id, global_id, samples);
  if (!vu)
    return base::fail(
        std::move(vu.error()).with_hint(base::format_message("error while initializing VU #%d", global_id)));
  logger.debug(base::format_message("Initialized VU #%d", global_id));
  return vu;
}

// An abort ends the context in run, while global is passed on for the teardown, which must still
// work after that. The abort reason is substituted after run_test has returned, so the interrupted
// status overrides what EndMarker set.
base::Status Scheduler::run(const base::Context& global, const TestRunContext& run, metrics::SampleQueue& samples) {
  if (base::Status started = signal_and_wait(*m_controller, k_event_run_start); !started) return started;
  base::Status result = run_test(global, run, samples);
  result = substitute_abort_reason(run, std::move(result));
  return signal_error_or_wait(*m_controller, k_event_run_done, std::move(result));
}

base::Status Scheduler::run_test(const base::Context& global, const TestRunContext& run,
                                 metrics::SampleQueue& samples) {
  base::FieldLogger logger(*m_logger, {{"phase", std::string("execution-scheduler-run")}});
  m_init_progress.modify({ui::with_const_left("Run")});
  if (m_state->is_paused()) {
    logger.debug("Execution is paused, waiting for resume or interrupt...");
    m_state->set_execution_status(ExecutionStatus::paused_before_run);
    m_init_progress.modify({ui::with_const_progress(1, {"paused"})});
    // Blocks until a resume or the end of the run's context. In the second case setup does not
    // run, and run() replaces the success returned below if the end was an abort.
    m_state->resume_notify().receive(run.context);
    if (run.context.is_done()) return {};
  }

  if (base::Status ready = signal_and_wait(*m_controller, k_event_ready_to_run_setup); !ready) return ready;
  m_init_progress.modify({ui::with_const_progress(0, {"Starting test..."})});
  m_state->mark_started();
  // Its destructor sets the final status on each return path below. It is made after mark_started,
  // so a run that ends while paused is not marked as ended. An aborted test that has not failed is
  // left alone here, as run() marks it interrupted.
  struct EndMarker {
    Scheduler& scheduler;
    const TestRunContext& run;
    ~EndMarker() {
      if (scheduler.m_test.test_status->failed()) {
        scheduler.m_state->set_execution_status(ExecutionStatus::marked_as_failed);
      } else if (!cancel_reason_if_test_aborted(run)) {
        scheduler.m_state->mark_ended();
      }
    }
  } end_marker{*this, run};

  m_init_progress.modify({ui::with_const_progress(0, {"running"})});
  logger.debug("Start of test run", {{"executorsCount", static_cast<std::int64_t>(m_executors.size())}});
  m_state->attach_run_context(run);

  if (!m_test.options.no_setup.value()) {
    m_state->set_execution_status(ExecutionStatus::setup);
    m_init_progress.modify({ui::with_const_progress(1, {"setup()"})});
    // Tells whether the controller called the function below or supplied the data without it. In
    // the second case this runner has not produced the data, so it is handed over further down.
    bool ran_here = false;
    base::Result<SharedData> data = m_controller->get_or_create_data(k_data_setup, [&]() -> base::Result<SharedData> {
      ran_here = true;
      if (base::Status set_up = m_test.runner->setup(run.context, samples); !set_up) {
        logger.debug("setup() aborted by error", {{"error", set_up.error().message()}});
        return std::unexpected(std::move(set_up.error()));
      }
      return m_test.runner->setup_data();
    });
    if (!data) {
      // An aborted run still gets its teardown, as after an abort during the executors.
      if (cancel_reason_if_test_aborted(run)) (void)run_teardown(global, samples);
      return std::unexpected(std::move(data.error()));
    }
    if (!ran_here) m_test.runner->set_setup_data(std::move(*data));
  }

  if (base::Status set_up = signal_and_wait(*m_controller, k_event_setup_done); !set_up) return set_up;
  m_init_progress.modify({ui::with_progress([this] { return run_statistics(); })});
  logger.debug("Start all executors...");
  m_state->set_execution_status(ExecutionStatus::running);

  // The result is held back so that teardown also runs after an executor has failed. An error from
  // a later step is returned in its place.
  base::Status executors_result = run_executors(run.context, samples);

  if (base::Status executed = signal_and_wait(*m_controller, k_event_execution_done); !executed) return executed;
  if (base::Status torn_down = run_teardown(global, samples); !torn_down) return torn_down;
  if (base::Status finished = signal_and_wait(*m_controller, k_event_teardown_done); !finished) return finished;
  return executors_result;
}

base::Status Scheduler::run_executors(const base::Context& run_context, metrics::SampleQueue& samples) {
  base::FieldLogger logger(*m_logger, {{"phase", std::string("execution-scheduler-run")}});
  // A child context: the first failing executor ends the others through it, while the run's own
  // context stays alive.
  const base::Context executors_context = run_context.with_cancel();
  base::Channel<base::Status> results(m_executors.size());
  // Taken once before the threads start, so the start times of all scenarios count from the same
  // moment.
  const base::Context::TimePoint executors_start = std::chrono::steady_clock::now();
  std::vector<std::thread> tasks;
  for (const auto& executor : m_executors) {
    tasks.emplace_back([&, executor = executor.get()] {
      results.send(run_executor(*executor, executors_context, executors_start, samples));
    });
  }
  base::Status first_error;
  for (std::size_t received = 0; received < m_executors.size(); ++received) {
    std::optional<base::Status> result = results.receive();
    if (!result || *result || !first_error) continue;
    logger.debug("Executor returned with an error, cancelling test run...", {{"error", result->error().message()}});
    first_error = std::move(*result);
    executors_context.cancel();
  }
  // Each task refers to the locals of this method, so none may outlive it.
  for (auto& task : tasks) task.join();
  return first_error;
}

base::Status Scheduler::run_teardown(const base::Context& global, metrics::SampleQueue& samples) {
  if (m_test.options.no_teardown.value()) return {};
  base::FieldLogger logger(*m_logger, {{"phase", std::string("execution-scheduler-run")}});
  m_state->set_execution_status(ExecutionStatus::teardown);
  m_init_progress.modify({ui::with_const_progress(1, {"teardown()"})});
  // Whether the function runs is up to the controller, as with setup. Teardown has no data to
  // share, so only its error matters.
  base::Result<SharedData> done = m_controller->get_or_create_data(k_data_teardown, [&]() -> base::Result<SharedData> {
    if (base::Status torn_down = m_test.runner->teardown(global, samples); !torn_down) {
      logger.debug("teardown() aborted by error", {{"error", torn_down.error().message()}});
      return std::unexpected(std::move(torn_down.error()));
    }
    return std::nullopt;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

base::Status Scheduler::run_executor(Executor& executor, const base::Context& context,
                                     base::Context::TimePoint executors_start, metrics::SampleQueue& samples) {
  const scenarios::ExecutorConfig& config = executor.config();
  const base::Duration start_time = config.get_start_time();
  base::FieldLogger logger(
      *m_logger,
      {{"executor", config.get_name()}, {"type", config.get_type()}, {"startTime", base::format_duration(start_time)}});
  if (start_time > base::Duration(0)) {
    const base::Context::TimePoint start_at = executors_start + start_time;
    executor.progress().modify(
        {ui::with_status(ui::ProgressStatus::waiting), ui::with_progress([start_at, start_time] {
           // Two seconds into a start time of 5 s this leaves 3 s. It is held at zero because the
           // function may be called just after the start time has passed.
           const auto left =
               std::max(base::Duration(0),
                        std::chrono::duration_cast<base::Duration>(start_at - std::chrono::steady_clock::now()));
           return ui::ProgressReport{0, {"waiting", ui::fixed_length_duration(left, start_time)}};
         })});
    logger.debug("Waiting for executor start time...");
    // True means that the context ended first. The executor then never runs, and this counts as
    // success, so it adds no error of its own to whatever ended the context.
    if (context.wait_until(start_at)) return {};
  }

  executor.progress().modify({ui::with_status(ui::ProgressStatus::running), ui::with_const_progress(0, {"started"})});
  logger.debug("Starting executor");
  base::Status result = executor.run(context, samples);
  if (!result) {
    logger.error("Executor error", {{"error", result.error().message()}});
  } else {
    logger.debug("Executor finished successfully");
  }
  return result;
}

ui::ProgressReport Scheduler::run_statistics() const {
  const base::Duration duration = m_state->get_current_test_run_duration();
  std::string text = m_state->is_paused() ? "paused" : "running";
  if (m_state->has_started()) text += " (" + ui::fixed_length_duration(duration, m_max_duration) + ")";
  const auto max_vus = static_cast<std::int64_t>(m_max_possible_vus);
  text += ", " + ui::fixed_length_int(m_state->get_currently_active_vus_count(), max_vus) + "/" +
          ui::fixed_length_int(m_state->get_initialized_vus_count(), max_vus) +
          base::format_message(" VUs, %d complete and %d interrupted iterations", m_state->get_full_iteration_count(),
                               m_state->get_partial_iteration_count());
  double fraction = 0;
  // With 30 s of a 2 min maximum the fraction is 0.25. A duration past the maximum is capped at 1,
  // and a zero maximum leaves 0 instead of dividing by it.
  if (m_max_duration > base::Duration(0)) {
    fraction = std::min(1.0, static_cast<double>(duration.count()) / static_cast<double>(m_max_duration.count()));
  }
  return ui::ProgressReport{fraction, {text}};
}

base::Status Scheduler::set_paused(PauseAction action) {
  // Before the start no executor is running, so a resume concerns the state alone and works even
  // with executors that do not support pausing.
  if (!m_state->has_started() && m_state->is_paused()) {
    if (action == PauseAction::pause) return base::fail("execution is already paused");
    m_logger->debug("Starting execution");
    return m_state->resume();
  }
  // All executors are asked before the first is told, so a refusal here leaves every one as it
  // was.
  for (const auto& executor : m_executors) {
    if (!executor->supports_pause()) {
      return base::fail(
          base::format_message("%s executor '%s' doesn't support pause and resume operations after its start",
                               executor->config().get_type(), executor->config().get_name()));
    }
  }
  for (const auto& executor : m_executors) {
    if (base::Status told = executor->set_paused(action); !told) return told;
  }
  // The state comes last, so an executor's error returns before the state changes.
  return action == PauseAction::pause ? m_state->pause() : m_state->resume();
}

}  // namespace vexa::scheduler

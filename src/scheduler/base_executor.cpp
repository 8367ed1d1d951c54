/*
 * Holds what the executors share: the time limits of a run, its progress display, the iteration
 * numbering, the tags, and the way VUs are activated and iterations counted. A run begins with
 * begin_run, whose frame owns the contexts; start_tracking then publishes the progress and starts
 * a thread that follows those contexts to their end. VUs started here draw their iteration numbers
 * from the executor's single index. Outcomes flow back through handle_iteration_outcome, which
 * updates the counts in the shared execution state.
 */
#include "scheduler/base_executor.h"

#include "base/message_format.h"
#include "metrics/builtin_metrics.h"
#include "metrics/sample.h"
#include "metrics/system_tag.h"

namespace vexa::scheduler {

DurationContexts make_duration_contexts(const base::Context& parent, base::Duration regular_duration,
                                        base::Duration graceful_stop, const base::Clock& clock) {
  DurationContexts contexts;
  contexts.start = clock.now();
  // The contexts are nested: with 30s regular and 10s graceful stop, the outer one ends after 40s
  // and the inner one after 30s. Cancelling the parent ends both.
  contexts.max_duration = parent.with_timeout(regular_duration + graceful_stop);
  // Without a graceful stop both names share one context, so there is no gap between the two ends.
  contexts.regular_duration =
      graceful_stop == base::Duration(0) ? contexts.max_duration : contexts.max_duration.with_timeout(regular_duration);
  return contexts;
}

ProgressTracking::ProgressTracking(ui::ProgressBar& bar, base::Logger& logger, base::Context parent,
                                   DurationContexts contexts, base::Duration graceful_stop,
                                   std::function<ui::ProgressReport()> progress) {
  // The bar and the logger are captured by reference and must outlive the thread, while the
  // contexts are captured by value.
  m_thread = std::thread([&bar, &logger, parent, contexts, graceful_stop, progress = std::move(progress)] {
    contexts.regular_duration.wait();
    // If the parent is done, the whole test is ending and there is no graceful period to announce.
    if (!parent.is_done() && graceful_stop > base::Duration(0)) {
      ui::ProgressReport snapshot = progress();
      logger.debug("Regular duration is done, waiting for iterations to gracefully finish",
                   {{"gracefulStop", base::format_duration(graceful_stop)}});
      bar.modify(
          {ui::with_status(ui::ProgressStatus::stopping), ui::with_const_progress(snapshot.fraction, snapshot.right)});
    }
    contexts.max_duration.wait();
    ui::ProgressReport snapshot = progress();
    // A run that ends at a fraction of 0.6 shows as interrupted even with a live parent; done
    // needs the full fraction.
    const ui::ProgressStatus status =
        parent.is_done() || snapshot.fraction < 1 ? ui::ProgressStatus::interrupted : ui::ProgressStatus::done;
    bar.modify({ui::with_status(status), ui::with_const_progress(snapshot.fraction, snapshot.right)});
  });
}

RunFrame::RunFrame(BaseExecutor& executor, base::Context parent, DurationContexts contexts,
                   base::Duration graceful_stop)
    : m_executor(executor),
      m_parent(std::move(parent)),
      m_contexts(std::move(contexts)),
      m_graceful_stop(graceful_stop) {}

RunFrame::~RunFrame() {
  // Cancelled before the join because the tracking thread waits on both contexts; otherwise the
  // join would last until they time out.
  m_contexts.cancel();
  if (m_tracking) m_tracking->join();
}

base::Duration RunFrame::elapsed() const { return m_executor.clock().now() - m_contexts.start; }

// The same progress function goes to the bar, to the scenario state and to the tracking thread, so
// whatever it captures must stay valid for all three.
void RunFrame::start_tracking(std::function<ui::ProgressReport()> progress) {
  m_executor.progress().modify({ui::with_progress(progress)});
  auto state = std::make_shared<ScenarioState>();
  state->name = m_executor.config().get_name();
  state->executor = m_executor.config().get_type();
  state->start_time = m_executor.clock().wall_now();
  state->progress = progress;
  m_executor.execution_state().set_scenario_state(std::move(state));
  m_tracking = std::make_unique<ProgressTracking>(m_executor.progress(), m_executor.logger(), m_parent, m_contexts,
                                                  m_graceful_stop, std::move(progress));
}

// A null logger is replaced by one that can be called, so the other methods use m_logger without a
// check.
BaseExecutor::BaseExecutor(std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
                           std::shared_ptr<base::Logger> logger)
    : m_config(std::move(config)),
      m_state(state),
      m_logger(logger ? std::move(logger) : std::make_shared<base::NullLogger>()),
      m_iteration_index(state.execution_tuple().striped_offsets()),
      m_progress({ui::with_const_left(m_config->get_name()), ui::with_logger(m_logger.get())}) {
  const TestRunState& test = state.test();
  const metrics::SystemTagSet system_tags = test.options.system_tags.value_or(metrics::SystemTagSet::default_set());
  // Built once from the run's tags; the scenario name is added only if that system tag is enabled,
  // with the default set standing in for an unset option.
  m_scenario_tags = test.run_tags;
  if (system_tags.has(metrics::SystemTag::scenario))
    m_scenario_tags = m_scenario_tags.with("scenario", m_config->get_name());
}

base::Status BaseExecutor::set_paused(PauseAction) {
  return base::fail(base::format_message("%s executor '%s' doesn't support pause and resume operations after its start",
                                         m_config->get_type(), m_config->get_name()));
}

std::pair<std::uint64_t, std::uint64_t> BaseExecutor::next_iteration_counters() {
  // VUs ask for numbers through the callback in their activation parameters, and the index has no
  // lock of its own.
  std::lock_guard lock(m_iteration_index_mutex);
  const scenarios::SegmentedIndex::Position position = m_iteration_index.next();
  // The index counts from 1 and the counters from 0: a first member with global number 4 gives 0
  // and 3.
  return {static_cast<std::uint64_t>(position.scaled - 1), static_cast<std::uint64_t>(position.unscaled - 1)};
}

void BaseExecutor::reset_iteration_index(const scenarios::StripedOffsets& offsets) {
  std::lock_guard lock(m_iteration_index_mutex);
  // Numbering starts over on the new offsets; the lock keeps a VU from drawing a number halfway
  // through the replacement.
  m_iteration_index = scenarios::SegmentedIndex(offsets);
}

metrics::TagSet BaseExecutor::metric_tags(std::optional<std::uint64_t> vu_id) const {
  if (!vu_id) return m_scenario_tags;
  const auto& system_tags = m_state.test().options.system_tags;
  // Without the vu system tag, the samples of different VUs share the scenario's tags.
  if (!system_tags.value_or(metrics::SystemTagSet::default_set()).has(metrics::SystemTag::vu)) return m_scenario_tags;
  return m_scenario_tags.with("vu", std::to_string(*vu_id));
}

RunFrame BaseExecutor::begin_run(const base::Context& parent, base::Duration regular_duration,
                                 base::Duration graceful_stop) {
  // The start time is taken here, so elapsed() also covers any setup done between this call and
  // the first iteration.
  return RunFrame(*this, parent, make_duration_contexts(parent, regular_duration, graceful_stop, clock()),
                  graceful_stop);
}

// True means that the error was an interrupt and the whole test run has been told to abort; other
// errors are left to the caller.
bool BaseExecutor::handle_interrupt(const base::Error& error) {
  if (!error.is(base::ErrorKind::interrupt)) return false;
  m_state.abort_test_run(error);
  return true;
}

bool BaseExecutor::handle_iteration_outcome(const base::Context& scenario_context, const IterationOutcome& outcome) {
  // Checked before the error: an iteration that returns after the scenario has ended counts as
  // interrupted, even if it succeeded, and its error is not logged.
  if (scenario_context.is_done()) {
    m_state.add_interrupted_iterations(1);
    return false;
  }
  if (outcome.error) {
    const base::Error& error = *outcome.error;
    if (handle_interrupt(error)) {
      m_state.add_interrupted_iterations(1);
      return false;
    }
    if (!error.stack_trace().empty()) {
      m_logger->error(error.stack_trace(), {{"source", std::string("stacktrace")}});
    } else {
      m_logger->error(error.message());
    }
  }
  // An iteration that failed with an ordinary error is logged but still counts as full, and the
  // result is true.
  m_state.add_full_iterations(1);
  return true;
}

std::function<void(VuPointer)> BaseExecutor::return_vu_function(WaitGroup& active_vus) {
  return [this, &active_vus](VuPointer vu) {
    // The VU is handed back before done(), so whoever waits on the group finds it returned. The
    // group is held by reference and must outlive the callback.
    m_state.return_vu(std::move(vu), ActiveVuCounting::count);
    active_vus.done();
  };
}

VuActivationParams BaseExecutor::activation_params(base::Context vu_context,
                                                   std::function<void(VuPointer)> deactivate) {
  VuActivationParams params;
  params.run_context = std::move(vu_context);
  params.deactivate_callback = std::move(deactivate);
  params.env = m_config->get_env();
  params.tags = m_config->get_tags();
  params.exec = m_config->get_exec();
  params.scenario = m_config->get_name();
  // Captures the executor itself, which therefore has to outlive the VUs activated with these
  // parameters.
  params.next_iteration_counters = [this] { return next_iteration_counters(); };
  return params;
}

void BaseExecutor::start_vu(const VuPointer& vu, const base::Context& scenario_context,
                            std::function<void(VuPointer)> deactivate, IterationLoop loop) {
  // A context of its own lets this VU end when its loop finishes, without ending the others of the
  // scenario.
  base::Context vu_context = scenario_context.with_cancel();
  std::shared_ptr<ActiveVu> active = vu->activate(activation_params(vu_context, std::move(deactivate)));
  // The caller's hook is moved into the new one before the assignment replaces it. It runs first,
  // while the VU's context has not yet been cancelled by this loop.
  loop.finished = [vu_context, finished = std::move(loop.finished)] {
    if (finished) finished();
    vu_context.cancel();
  };
  active->run_iterations(std::move(loop));
}

void BaseExecutor::push_dropped_iterations(const base::Context& context, metrics::SampleQueue& samples,
                                           std::uint64_t count, std::optional<std::uint64_t> vu_id,
                                           metrics::SampleTime time) {
  // Drops are not reported once the context has ended.
  if (context.is_done()) return;
  // One sample carries the whole count as its value, so 5 dropped iterations make one sample of 5.
  auto sample = std::make_shared<metrics::Sample>(
      metrics::TimeSeries{m_state.test().builtin_metrics.dropped_iterations, metric_tags(vu_id)}, time,
      static_cast<double>(count));
  metrics::push_if_not_done(context, samples, std::move(sample));
}

bool BaseExecutor::wait_for_schedule(const base::Context& until, base::Context::TimePoint start,
                                     base::Duration offset) const {
  const auto& wait = m_state.test().schedule_wait;
  // A wait function set on the test run replaces the real one and decides the result alone.
  if (wait) return wait(until, start, offset);
  // The due time is counted from the fixed start, not from now, so one late wake-up does not shift
  // the later ones: offsets of 100 ms and 200 ms stay 100 ms apart.
  return !until.wait_until(start + offset);
}

}  // namespace vexa::scheduler

/*
 * Carries out the starts that an arrival-rate schedule asks for. A start goes to an idle VU of the
 * pool; when there is none, the iteration is dropped and the maker may be asked for one more VU,
 * which joins the pool from the maker's thread. Activated VUs stay with the run until close() ends
 * its contexts, and the wait group tracks their return.
 */
#include "scheduler/arrival_rate_run.h"

#include "base/message_format.h"

namespace vexa::scheduler {

// With 10 pre-allocated and 25 maximum VUs, 15 may be made later. The maker is initialised last,
// so its thread starts when the pool and wait group already exist.
ArrivalRateRun::ArrivalRateRun(BaseExecutor& executor, const RunFrame& frame, metrics::SampleQueue& samples,
                               std::int64_t pre_allocated_vus, std::int64_t max_vus)
    : m_executor(executor),
      m_frame(frame),
      m_samples(samples),
      m_pre_allocated_vus(pre_allocated_vus),
      m_max_vus(max_vus),
      m_remaining_unplanned_vus(max_vus > pre_allocated_vus ? max_vus - pre_allocated_vus : 0),
      m_pool(
          [this](const IterationOutcome& outcome) {
            m_executor.handle_iteration_outcome(m_frame.scenario_context(), outcome);
          },
          // Here the state's active count is the number of VUs busy with an iteration.
          [this](std::int64_t delta) {
            m_counts->busy += delta;
            m_executor.execution_state().mod_currently_active_vus_count(delta);
          }),
      m_maker([this] { make_unplanned_vu(); }) {
  m_counts->max = max_vus;
}

base::Status ArrivalRateRun::pre_allocate() {
  for (std::int64_t index = 0; index < m_pre_allocated_vus; ++index) {
    // Counting is skipped here and on return because the state's active count follows busy VUs,
    // which the pool's hook reports.
    auto vu = m_executor.execution_state().get_planned_vu(m_executor.logger(), ActiveVuCounting::skip);
    if (!vu) return std::unexpected(std::move(vu.error()));
    activate(std::move(*vu));
  }
  return {};
}

void ArrivalRateRun::activate(VuPointer vu) {
  // Added before activation, so that the return callback's done() cannot come ahead of it.
  m_activated_vus.add();
  // The VU runs under the scenario context itself: it is given back only when the run ends.
  std::shared_ptr<ActiveVu> active =
      vu->activate(m_executor.activation_params(m_frame.scenario_context(), [this](VuPointer returned) {
        m_executor.execution_state().return_vu(std::move(returned), ActiveVuCounting::skip);
        m_activated_vus.done();
      }));
  ++m_counts->activated;
  m_pool.add(std::move(active));
}

void ArrivalRateRun::make_unplanned_vu() {
  base::Logger& logger = m_executor.logger();
  logger.debug("Starting initialization of an unplanned VU...");
  auto vu = m_executor.execution_state().get_unplanned_vu(m_frame.scenario_context(), logger);
  // The allowance was reduced when the request was taken, so a failed attempt still uses it up.
  if (!vu) {
    logger.error("Error while allocating unplanned VU", {{"error", vu.error().message()}});
    return;
  }
  logger.debug("The unplanned VU finished initializing successfully!");
  activate(std::move(*vu));
}

void ArrivalRateRun::start_iteration() {
  if (!m_pool.try_start_iteration()) handle_missed_iteration();
}

void ArrivalRateRun::handle_missed_iteration() {
  // Counted even if a VU is requested next: that VU serves later starts, not this one.
  m_executor.push_dropped_iterations(m_frame.parent(), m_samples, 1, std::nullopt, m_executor.clock().wall_now());
  if (m_remaining_unplanned_vus == 0) {
    if (!m_warned_insufficient_vus) {
      m_warned_insufficient_vus = true;
      m_executor.logger().warning(
          base::format_message("Insufficient VUs, reached %d active VUs and cannot initialize more", m_max_vus));
    }
    return;
  }
  // A miss while the maker is busy is not taken and leaves the allowance as it is.
  if (m_maker.try_request()) --m_remaining_unplanned_vus;
}

void ArrivalRateRun::close() {
  if (m_closed) return;
  m_closed = true;
  // The maker stops first because it can still add a VU to the pool. The pool then drains before
  // the cancel, so that running iterations are not cut short by it. The cancel lets the VUs come
  // back, which the last wait needs.
  m_maker.close();
  m_pool.close();
  m_frame.cancel();
  m_activated_vus.wait();
}

}  // namespace vexa::scheduler

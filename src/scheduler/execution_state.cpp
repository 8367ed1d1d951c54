/*
 * Holds what the executors of one run share: the VU pool and its counts, the run's start, end and
 * pause times, and the lookups for the run context and scenario states. VUs travel in a loop: they
 * are initialized, wait in the m_vus channel, are taken by an executor and come back through
 * return_vu(). Separate mutexes guard the VU numbering, the pause data, the init function and the
 * lookups, so work on one does not hold up the others.
 */
#include "scheduler/execution_state.h"

#include <stdexcept>

#include "base/message_format.h"

namespace vexa::scheduler {

namespace {

// Each attempt waits up to m_planned_vu_wait, so a caller can block for five such waits before it
// gets an error.
constexpr int k_planned_vu_attempts = 5;

}  // namespace

// With 10 possible and 6 planned VUs, the unplanned counter starts at 4: that many may still be
// initialized during the run.
ExecutionState::ExecutionState(TestRunState& test, scenarios::ExecutionTuple tuple, std::uint64_t max_planned_vus,
                               std::uint64_t max_possible_vus)
    : m_test(test),
      m_tuple(std::move(tuple)),
      m_max_planned_vus(max_planned_vus),
      m_max_possible_vus(max_possible_vus),
      m_vus(max_possible_vus),
      m_vu_index(m_tuple),
      m_uninitialized_unplanned_vus(static_cast<std::int64_t>(max_possible_vus - max_planned_vus)) {
  // Starts closed, the same state resume() leaves behind, because a new run is not paused.
  m_resume_notify.close();
}

std::int64_t ExecutionState::now_nanoseconds() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(m_test.clock->wall_now().time_since_epoch()).count();
}

// The lock keeps two callers from advancing the index at once, so both numbers of a pair come from
// the same step.
std::pair<std::uint64_t, std::uint64_t> ExecutionState::get_unique_vu_identifiers() {
  std::lock_guard lock(m_vu_index_mutex);
  const scenarios::SegmentedIndex::Position position = m_vu_index.next();
  return {static_cast<std::uint64_t>(position.scaled), static_cast<std::uint64_t>(position.unscaled)};
}

void ExecutionState::mark_started() {
  std::int64_t expected = 0;
  // Zero stands for "not started", so only the first call can store a time; a second one throws
  // before it touches the status.
  if (!m_start_time.compare_exchange_strong(expected, now_nanoseconds())) {
    throw std::logic_error("the execution scheduler was started a second time");
  }
  set_execution_status(ExecutionStatus::started);
}

void ExecutionState::mark_ended() {
  std::int64_t expected = 0;
  if (!m_end_time.compare_exchange_strong(expected, now_nanoseconds())) {
    throw std::logic_error("the execution scheduler was stopped a second time");
  }
  set_execution_status(ExecutionStatus::ended);
}

bool ExecutionState::is_paused() const {
  std::shared_lock lock(m_pause_mutex);
  return m_current_pause_time != 0;
}

// Start at 10 s, pause at 14 s: the result stays 4 s during the pause. After a resume at 20 s,
// m_total_paused is 6 s, so at 25 s the result is 25 - 10 - 6 = 9 s.
base::Duration ExecutionState::get_current_test_run_duration() const {
  std::shared_lock lock(m_pause_mutex);
  const std::int64_t start = m_start_time.load();
  if (start == 0) return base::Duration(0);
  std::int64_t end = m_end_time.load();
  if (end == 0) end = m_current_pause_time != 0 ? m_current_pause_time : now_nanoseconds();
  return base::Duration(end - start) - m_total_paused;
}

base::Status ExecutionState::pause() {
  std::unique_lock lock(m_pause_mutex);
  if (m_current_pause_time != 0) return base::fail("test execution was already paused");
  m_current_pause_time = now_nanoseconds();
  // Every pause gets a fresh open channel, so code that waits for a resume must call
  // resume_notify() again for each pause.
  m_resume_notify = base::Channel<char>(1);
  return {};
}

base::Status ExecutionState::resume() {
  std::unique_lock lock(m_pause_mutex);
  if (m_current_pause_time == 0) return base::fail("test execution wasn't paused");
  // A pause before the start does not shorten the run.
  if (m_start_time.load() != 0) m_total_paused += base::Duration(now_nanoseconds() - m_current_pause_time);
  m_current_pause_time = 0;
  m_resume_notify.close();
  return {};
}

base::Channel<char> ExecutionState::resume_notify() const {
  std::shared_lock lock(m_pause_mutex);
  return m_resume_notify;
}

base::Result<VuPointer> ExecutionState::get_planned_vu(base::Logger& logger, ActiveVuCounting counting) {
  for (int attempt = 1; attempt <= k_planned_vu_attempts; ++attempt) {
    const base::Context attempt_context = base::Context::background().with_timeout(m_planned_vu_wait);
    if (std::optional<VuPointer> vu = m_vus.receive(attempt_context)) {
      if (counting == ActiveVuCounting::count) mod_currently_active_vus_count(1);
      return std::move(*vu);
    }
    if (attempt < k_planned_vu_attempts) {
      // The text gives the total wait so far, so the third warning shows three times
      // m_planned_vu_wait. The last attempt logs nothing because the error below reports it.
      logger.warning(base::format_message("Could not get a VU from the buffer for %s", m_planned_vu_wait * attempt));
    }
  }
  return base::fail(
      base::format_message("could not get a VU from the buffer in %s", m_planned_vu_wait * k_planned_vu_attempts));
}

base::Result<VuPointer> ExecutionState::get_unplanned_vu(const base::Context& context, base::Logger& logger) {
  // The decrement claims a slot atomically. With 1 left, the first caller reaches 0 and
  // initializes a VU; the next reaches -1, puts the slot back and takes a VU from the pool.
  if (m_uninitialized_unplanned_vus.fetch_sub(1) - 1 < 0) {
    m_uninitialized_unplanned_vus.fetch_add(1);
    logger.debug("Reusing a previously initialized unplanned VU");
    // Neither path changes the active count, so the caller must count the VU itself.
    return get_planned_vu(logger, ActiveVuCounting::skip);
  }
  logger.debug("Initializing an unplanned VU, this may affect test results");
  return initialize_new_vu(context, logger);
}

base::Result<VuPointer> ExecutionState::initialize_new_vu(const base::Context& context, base::Logger& logger) {
  InitVuFunction function;
  {
    std::lock_guard lock(m_init_vu_mutex);
    // Copied under the lock but called outside it, so a slow initialization does not block other
    // callers.
    function = m_init_vu_function;
  }
  if (!function) return base::fail("initVUFunc wasn't set in the execution state");
  base::Result<VuPointer> vu = function(context, logger);
  // The new VU is counted but not put in the pool; it goes straight to the caller. Passing it to
  // add_initialized_vu() as well would count it twice.
  if (vu) mod_initialized_vus_count(1);
  return vu;
}

void ExecutionState::set_init_vu_function(InitVuFunction function) {
  std::lock_guard lock(m_init_vu_mutex);
  m_init_vu_function = std::move(function);
}

void ExecutionState::add_initialized_vu(VuPointer vu) {
  // The pool has room for every VU that can exist, so this never waits.
  m_vus.send(std::move(vu));
  mod_initialized_vus_count(1);
}

// was_active must match how the VU was counted when taken, or the active count drifts. The VU is
// sent first, so another executor may take it before the count drops, and the count can briefly
// read one too high.
void ExecutionState::return_vu(VuPointer vu, ActiveVuCounting was_active) {
  m_vus.send(std::move(vu));
  if (was_active == ActiveVuCounting::count) mod_currently_active_vus_count(-1);
}

void ExecutionState::attach_run_context(TestRunContext run) {
  std::lock_guard lock(m_lookup_mutex);
  m_run = std::move(run);
}

TestRunContext ExecutionState::run_context() const {
  std::lock_guard lock(m_lookup_mutex);
  return m_run;
}

bool ExecutionState::abort_test_run(base::Error reason) const {
  // run_context() returns a copy and releases the lock before the abort starts. The namespace
  // prefix is needed because this method's name hides the free function.
  return scheduler::abort_test_run(run_context(), std::move(reason));
}

void ExecutionState::set_scenario_state(std::shared_ptr<const ScenarioState> state) {
  std::lock_guard lock(m_lookup_mutex);
  // A later state with the same name replaces the earlier one. std::move is only a cast here, so
  // state->name is read before the pointer is emptied.
  m_scenario_states[state->name] = std::move(state);
}

std::shared_ptr<const ScenarioState> ExecutionState::scenario_state(const std::string& name) const {
  std::lock_guard lock(m_lookup_mutex);
  auto found = m_scenario_states.find(name);
  return found == m_scenario_states.end() ? nullptr : found->second;
}

}  // namespace vexa::scheduler

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "base/channel.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/logger.h"
#include "scenarios/execution_tuple.h"
#include "scenarios/segmented_index.h"
#include "scheduler/execution_status.h"
#include "scheduler/runner.h"
#include "scheduler/scenario_state.h"
#include "scheduler/test_abort.h"
#include "scheduler/test_run_state.h"

namespace vexa::scheduler {

using VuPointer = std::shared_ptr<InitializedVu>;
// Makes one more VU (set by the scheduler once the planned VUs exist).
using InitVuFunction = std::function<base::Result<VuPointer>(const base::Context&, base::Logger&)>;

// Whether a VU taken from or given back to the pool counts as active for a scenario.
enum class ActiveVuCounting : std::uint8_t { count, skip };

// The run-wide state every executor, the control API and the script modules read: the VU pool,
// VU and iteration counters, status, pause state and run duration. Counters are atomic; the pause
// fields are under a read-write lock. Safe to use from any thread.
class ExecutionState {
 public:
  ExecutionState(TestRunState& test, scenarios::ExecutionTuple tuple, std::uint64_t max_planned_vus,
                 std::uint64_t max_possible_vus);
  ExecutionState(const ExecutionState&) = delete;
  ExecutionState& operator=(const ExecutionState&) = delete;

  TestRunState& test() const { return m_test; }
  const scenarios::ExecutionTuple& execution_tuple() const { return m_tuple; }
  std::uint64_t max_planned_vus() const { return m_max_planned_vus; }
  std::uint64_t max_possible_vus() const { return m_max_possible_vus; }

  // The next (local, global) VU numbers of this instance, both from 1.
  std::pair<std::uint64_t, std::uint64_t> get_unique_vu_identifiers();

  std::int64_t get_initialized_vus_count() const { return m_initialized_vus.load(); }
  std::int64_t mod_initialized_vus_count(std::int64_t delta) { return m_initialized_vus += delta; }
  std::int64_t get_currently_active_vus_count() const { return m_active_vus.load(); }
  std::int64_t mod_currently_active_vus_count(std::int64_t delta) { return m_active_vus += delta; }
  std::uint64_t get_full_iteration_count() const { return m_full_iterations.load(); }
  std::uint64_t add_full_iterations(std::uint64_t count) { return m_full_iterations += count; }
  std::uint64_t get_partial_iteration_count() const { return m_interrupted_iterations.load(); }
  std::uint64_t add_interrupted_iterations(std::uint64_t count) { return m_interrupted_iterations += count; }

  // Returns the previous status.
  ExecutionStatus set_execution_status(ExecutionStatus status) { return m_status.exchange(status); }
  ExecutionStatus get_current_execution_status() const { return m_status.load(); }

  // A second start or end is a programming fault (std::logic_error).
  void mark_started();
  void mark_ended();
  bool has_started() const { return m_start_time.load() != 0; }
  bool has_ended() const { return m_end_time.load() != 0; }
  bool is_paused() const;
  // Time since the start without the time spent paused; 0 before the start.
  base::Duration get_current_test_run_duration() const;

  base::Status pause();
  base::Status resume();
  // A queue that is closed whenever the run is not paused: receiving from it waits for a resume.
  base::Channel<char> resume_notify() const;

  // Takes a VU from the pool, waiting up to five times the planned-VU wait, with a warning after
  // each failed attempt.
  base::Result<VuPointer> get_planned_vu(base::Logger& logger, ActiveVuCounting counting);
  // Makes an unplanned VU while the budget lasts, else waits for a pool VU (not counted active).
  base::Result<VuPointer> get_unplanned_vu(const base::Context& context, base::Logger& logger);
  base::Result<VuPointer> initialize_new_vu(const base::Context& context, base::Logger& logger);
  void set_init_vu_function(InitVuFunction function);
  void add_initialized_vu(VuPointer vu);
  void return_vu(VuPointer vu, ActiveVuCounting was_active);

  // How long one attempt of get_planned_vu waits; 400 ms unless a test shortens it.
  void set_planned_vu_wait(base::Duration wait) { m_planned_vu_wait = wait; }

  // The run context with its abort controller, known once the run starts.
  void attach_run_context(TestRunContext run);
  TestRunContext run_context() const;
  // Aborts the run through the attached controller; false before the run started.
  bool abort_test_run(base::Error reason) const;

  // The scenario states of running executors by scenario name, for the script side.
  void set_scenario_state(std::shared_ptr<const ScenarioState> state);
  std::shared_ptr<const ScenarioState> scenario_state(const std::string& name) const;

 private:
  std::int64_t now_nanoseconds() const;

  TestRunState& m_test;
  scenarios::ExecutionTuple m_tuple;
  std::uint64_t m_max_planned_vus;
  std::uint64_t m_max_possible_vus;

  base::Channel<VuPointer> m_vus;

  std::mutex m_vu_index_mutex;
  scenarios::SegmentedIndex m_vu_index;

  std::atomic<std::int64_t> m_initialized_vus{0};
  std::atomic<std::int64_t> m_uninitialized_unplanned_vus;
  std::mutex m_init_vu_mutex;
  InitVuFunction m_init_vu_function;
  std::atomic<std::int64_t> m_active_vus{0};
  std::atomic<std::uint64_t> m_full_iterations{0};
  std::atomic<std::uint64_t> m_interrupted_iterations{0};
  std::atomic<ExecutionStatus> m_status{ExecutionStatus::created};

  // Unix nanoseconds of the clock's calendar time; 0 means not yet (or not paused).
  std::atomic<std::int64_t> m_start_time{0};
  std::atomic<std::int64_t> m_end_time{0};
  mutable std::shared_mutex m_pause_mutex;
  std::int64_t m_current_pause_time = 0;
  base::Duration m_total_paused{0};
  base::Channel<char> m_resume_notify{1};

  base::Duration m_planned_vu_wait = std::chrono::milliseconds(400);

  mutable std::mutex m_lookup_mutex;
  TestRunContext m_run;
  std::map<std::string, std::shared_ptr<const ScenarioState>> m_scenario_states;
};

}  // namespace vexa::scheduler

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "base/field_logger.h"
#include "scheduler/runner.h"

namespace vexa::scheduler {

// What a ramping-vus slot needs from its run.
class RampingVuHandleOwner {
 public:
  virtual ~RampingVuHandleOwner() = default;
  // The scenario context; every activation is a child of it.
  virtual const base::Context& scenario_context() const = 0;
  // Takes a VU from the pool for this scenario; a failure has already been logged and handled.
  virtual base::Result<std::shared_ptr<InitializedVu>> take_vu() = 0;
  // The activation parameters for a VU running under run_context; deactivation gives it back.
  virtual VuActivationParams activation_params(base::Context run_context) = 0;
  // Counts and logs one iteration; false when it was interrupted.
  virtual bool handle_iteration(const base::Context& iteration_context, const IterationOutcome& outcome) = 0;
};

enum class RampingVuState : std::uint32_t { stopped = 0, running = 1, graceful_stop_pending = 2 };

// One slot of a ramping-vus run, reused for its whole life. The executor's thread starts and stops
// it; the VU's own loop hooks ask it between iterations whether to go on. A stopped slot holds no
// VU: a gracefully stopped VU finishes its iteration and deactivates on its own; a hard stop
// interrupts it at once. Each activation has its own generation, so hooks of an old activation
// never act on a newer one. Made with make_shared: the loop hooks keep the handle alive.
class RampingVuHandle : public std::enable_shared_from_this<RampingVuHandle> {
 public:
  RampingVuHandle(RampingVuHandleOwner& owner, base::Logger& logger, std::int64_t slot);
  RampingVuHandle(const RampingVuHandle&) = delete;
  RampingVuHandle& operator=(const RampingVuHandle&) = delete;

  // Lets the slot run iterations, taking and activating a VU when it holds none.
  base::Status start();
  // Lets the current iteration finish, then gives the VU back.
  void graceful_stop();
  // Interrupts the current iteration and gives the VU back.
  void hard_stop();

  RampingVuState state() const;

 private:
  static constexpr std::uint64_t k_state_bits = 2;
  static std::uint64_t pack(std::uint64_t generation, RampingVuState state) {
    return (generation << k_state_bits) | static_cast<std::uint64_t>(state);
  }
  void set(std::uint64_t generation, RampingVuState state) { m_word.store(pack(generation, state)); }
  std::uint64_t generation() const { return m_word.load() >> k_state_bits; }
  // Marks the slot stopped under a new generation; the caller holds the mutex and then cancels the
  // returned context outside it, which makes the runner interrupt the VU and hand it back.
  base::Context end_activation();

  bool want_next(std::uint64_t generation);
  void loop_finished(std::uint64_t generation, const base::Context& context);

  RampingVuHandleOwner& m_owner;
  base::FieldLogger m_logger;
  std::mutex m_mutex;
  // The generation and state in one word, so that the loop reads both without the mutex.
  std::atomic<std::uint64_t> m_word{0};
  base::Context m_context = base::Context::background();
};

}  // namespace vexa::scheduler

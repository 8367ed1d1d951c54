#include "scheduler/ramping_vu_handle.h"

namespace vexa::scheduler {

RampingVuHandle::RampingVuHandle(RampingVuHandleOwner& owner, base::Logger& logger, std::int64_t slot)
    : m_owner(owner), m_logger(logger, {{"vuNum", slot}}) {}

RampingVuState RampingVuHandle::state() const {
  return static_cast<RampingVuState>(m_word.load() & ((1u << k_state_bits) - 1));
}

base::Status RampingVuHandle::start() {
  {
    std::lock_guard lock(m_mutex);
    switch (state()) {
      case RampingVuState::running: return {};
      case RampingVuState::graceful_stop_pending:
        // The VU is still finishing its iteration and simply carries on.
        m_logger.debug("Start");
        set(generation(), RampingVuState::running);
        return {};
      case RampingVuState::stopped: m_logger.debug("Start"); break;
    }
  }
  // Taking a VU may wait for the pool, where a VU of this slot's previous activation may be on its
  // way back through loop_finished: the mutex is not held meanwhile. Only the executor's thread
  // starts and stops a slot, so the state is still stopped afterwards.
  auto vu = m_owner.take_vu();
  if (!vu) return std::unexpected(std::move(vu.error()));
  const base::Context context = m_owner.scenario_context().with_cancel();
  std::uint64_t current = 0;
  {
    std::lock_guard lock(m_mutex);
    m_context = context;
    current = generation() + 1;
    set(current, RampingVuState::running);
  }
  std::shared_ptr<ActiveVu> active = (*vu)->activate(m_owner.activation_params(context));
  std::shared_ptr<RampingVuHandle> self = shared_from_this();
  active->run_iterations(IterationLoop{
      [self, current] { return self->want_next(current); },
      [self, context](const IterationOutcome& outcome) {
        self->m_owner.handle_iteration(context, outcome);
        return true;
      },
      [self, current, context] { self->loop_finished(current, context); },
  });
  return {};
}

void RampingVuHandle::graceful_stop() {
  std::lock_guard lock(m_mutex);
  if (state() != RampingVuState::running) return;
  m_logger.debug("Graceful stop");
  set(generation(), RampingVuState::graceful_stop_pending);
}

void RampingVuHandle::hard_stop() {
  base::Context ended = base::Context::background();
  {
    std::lock_guard lock(m_mutex);
    if (state() == RampingVuState::stopped) return;
    m_logger.debug("Hard stop");
    ended = end_activation();
  }
  ended.cancel();
}

base::Context RampingVuHandle::end_activation() {
  set(generation() + 1, RampingVuState::stopped);
  return m_context;
}

bool RampingVuHandle::want_next(std::uint64_t generation) {
  // The common case, running on, reads one atomic and takes no lock.
  if (m_word.load() == pack(generation, RampingVuState::running)) return true;
  base::Context ended = base::Context::background();
  {
    std::lock_guard lock(m_mutex);
    if (this->generation() != generation) return false;
    if (state() == RampingVuState::running) return true;
    // A graceful stop: the last iteration has finished, so the VU goes back now.
    ended = end_activation();
  }
  ended.cancel();
  return false;
}

void RampingVuHandle::loop_finished(std::uint64_t generation, const base::Context& context) {
  {
    std::lock_guard lock(m_mutex);
    // The loop ended on its own (the scenario ended): the slot no longer holds the VU.
    if (this->generation() == generation) set(generation + 1, RampingVuState::stopped);
  }
  context.cancel();
}

}  // namespace vexa::scheduler

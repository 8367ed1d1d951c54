/*
 * Moves work onto one VU's fiber: post() hops to the worker's thread, appends there and resumes
 * the token that run() stored when it found the queue empty.
 */
#include "js/engine/vu_mailbox.h"

#include "js/engine/vu_worker.h"

namespace vexa::js {

void VuMailbox::post(Task task) {
  m_worker.post([self = shared_from_this(), task = std::move(task)]() mutable {
    self->m_tasks.push_back(std::move(task));
    if (self->m_parked) {
      std::optional<ParkToken> parked;
      parked.swap(self->m_parked);
      std::move(*parked).resume();
    }
  });
}

void VuMailbox::run(JsLock& js) {
  VuFiber& fiber = VuFiber::of(js);
  while (!fiber.stop_requested()) {
    if (m_tasks.empty()) {
      const ParkResult result = park(js, [this](ParkToken token) { m_parked.emplace(std::move(token)); });
      // A park ended by termination can leave its token here; dropping it keeps a later post()
      // from resuming a park that is over.
      m_parked.reset();
      if (result == ParkResult::terminated && !fiber.stop_requested()) fiber.cancel_termination(js);
      continue;
    }
    Task task = std::move(m_tasks.front());
    m_tasks.pop_front();
    v8::HandleScope handle_scope(js.isolate);
    task(js);
  }
}

}  // namespace vexa::js

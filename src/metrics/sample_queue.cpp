/*
 * Checks the context first, so a done one sends nothing even into free room.
 */
#include "metrics/sample_queue.h"

namespace vexa::metrics {

bool push_if_not_done(const base::Context& context, SampleQueue& queue, SampleContainerPtr container) {
  if (context.is_done()) return false;
  return queue.send(std::move(container), context);
}

}  // namespace vexa::metrics

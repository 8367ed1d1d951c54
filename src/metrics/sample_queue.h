#pragma once

#include <memory>

#include "base/channel.h"
#include "base/context.h"
#include "metrics/sample.h"

namespace vexa::metrics {

// Containers are immutable once pushed; consumers on other threads share them.
using SampleContainerPtr = std::shared_ptr<const SampleContainer>;
// The run's one bounded sample queue.
using SampleQueue = base::Channel<SampleContainerPtr>;

// False, without sending, when the context is already done; otherwise sends (waiting for room) and
// returns true. A context that ends while waiting for room also gives false, so a producer never
// hangs on a queue nobody drains any more.
bool push_if_not_done(const base::Context& context, SampleQueue& queue, SampleContainerPtr container);

}  // namespace vexa::metrics

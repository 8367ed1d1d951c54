#pragma once

#include "base/context.h"
#include "log/structured_logger.h"

namespace vexa::log {

// A log destination that queues entries in fire() and writes them from its own task.
class AsyncHook : public LogHook {
 public:
  // Runs until the context ends, then drains what is queued and releases its resources.
  virtual void listen(const base::Context& context) = 0;
};

}  // namespace vexa::log

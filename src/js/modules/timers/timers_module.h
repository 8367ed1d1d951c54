#pragma once

#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/timers": the runtime's global timer functions, as named exports.
class TimersModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules

#pragma once

#include <memory>

#include "base/clock.h"
#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa": check, group, sleep, fail and randomSeed. Checks and groups leave no state in the VU;
// they only emit `checks` and `group_duration` samples tagged with the group path and check name.
class CoreModule final : public Module {
 public:
  // The clock gives sample times and group durations.
  explicit CoreModule(const base::Clock& clock = base::RealClock::instance()) : m_clock(clock) {}
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

 private:
  const base::Clock& m_clock;
};

}  // namespace vexa::js::modules

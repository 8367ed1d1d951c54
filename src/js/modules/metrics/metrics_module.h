#pragma once

#include <memory>

#include "base/clock.h"
#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/metrics": the constructors Counter, Gauge, Trend and Rate. A declared metric is an
// ordinary metric of the run's registry; add() emits one sample with the VU's tags.
class MetricsModule final : public Module {
 public:
  // The clock gives sample times.
  explicit MetricsModule(const base::Clock& clock = base::RealClock::instance()) : m_clock(clock) {}
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

 private:
  const base::Clock& m_clock;
};

}  // namespace vexa::js::modules

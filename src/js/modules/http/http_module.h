#pragma once

#include <memory>

#include "base/clock.h"
#include "js/engine/module.h"
#include "js/modules/http/transport_setup.h"

namespace vexa::js::modules {

// "vexa/http": requests (synchronous, asynchronous and in batches), response objects, cookie jars,
// multipart files, URL templates and the expected-status rule. One transport and one cookie jar
// per VU; the name resolver and the request rate limit are shared by the run.
class HttpModule final : public Module {
 public:
  // The clock names files made without a file name.
  explicit HttpModule(const base::Clock& clock = base::RealClock::instance()) : m_clock(clock) {}
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

 private:
  const base::Clock& m_clock;
  http::SharedNetwork m_network;
};

}  // namespace vexa::js::modules

#pragma once

#include <memory>

#include "js/engine/module.h"
#include "js/modules/http/transport_setup.h"

namespace vexa::js::modules {

// "vexa/ws": the blocking WebSocket interface. `connect` opens a connection, hands the socket to
// the script's setup function and serves it until it closes, parking the VU's fiber while it
// waits, so other VUs keep running on the same worker.
class WsModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

 private:
  http::SharedNetwork m_network;
};

}  // namespace vexa::js::modules

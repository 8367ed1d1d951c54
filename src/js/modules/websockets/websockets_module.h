#pragma once

#include <memory>

#include "js/engine/module.h"
#include "js/modules/http/transport_setup.h"

namespace vexa::js::modules {

// "vexa/websockets" (also "vexa/experimental/websockets"): the browser-style `WebSocket` with
// pings, headers, tags, cookies and compression, and `Blob`. Connections live on the VU worker's
// loop; events reach the script through the VU's event loop.
class WebSocketsModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

 private:
  http::SharedNetwork m_network;
};

}  // namespace vexa::js::modules

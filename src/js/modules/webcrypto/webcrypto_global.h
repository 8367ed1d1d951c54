#pragma once

#include <memory>

#include "js/engine/module.h"

namespace vexa::js::modules {

// The global `crypto` of every runtime: getRandomValues, randomUUID, subtle and CryptoKey, each a
// read-only property. Installed as a global, not imported.
class WebCryptoGlobal final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules

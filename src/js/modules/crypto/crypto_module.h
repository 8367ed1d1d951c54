#pragma once

#include <memory>

#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/crypto": digests and HMACs (createHash, createHMAC, hmac and one shortcut per algorithm),
// randomBytes from the operating system's source, and hexEncode.
class CryptoModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules

#pragma once

#include <memory>

#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/crypto/x509": parse, getAltNames, getIssuer and getSubject of a PEM certificate.
class X509Module final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules

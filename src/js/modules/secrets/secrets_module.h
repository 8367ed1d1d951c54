#pragma once

#include <memory>

#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/secrets": the default export's get(key) reads the "default" secret source, source(name)
// gives an object whose get(key) reads that source; each get promises the value as text.
class SecretsModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules

#pragma once

#include <memory>

#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/encoding": b64encode and b64decode in the standard and URL-safe alphabets, padded or raw.
class EncodingModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules

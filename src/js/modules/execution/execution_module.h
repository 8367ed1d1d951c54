#pragma once

#include <memory>

#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/execution": one default export whose `instance`, `scenario`, `test` and `vu` properties
// describe, at the moment they are read, where the script runs; `test.abort()` stops the whole test
// and `test.fail()` marks it failed.
class ExecutionModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules

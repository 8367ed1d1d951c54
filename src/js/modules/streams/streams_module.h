#pragma once

#include <memory>

#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/experimental/streams": the readable stream classes `ReadableStream`,
// `ReadableStreamDefaultReader` and `CountQueuingStrategy` (default streams only).
class StreamsModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules

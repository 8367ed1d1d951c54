#pragma once

#include <memory>

#include "js/engine/module.h"
#include "js/modules/grpc/module_shared.h"

namespace vexa::js::modules {

// "vexa/net/grpc": `Client`, `Stream`, the status codes and the health-check serving states.
class GrpcModule final : public Module {
 public:
  GrpcModule() : m_shared(std::make_shared<grpc::ModuleShared>()) {}
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

 private:
  std::shared_ptr<grpc::ModuleShared> m_shared;
};

}  // namespace vexa::js::modules

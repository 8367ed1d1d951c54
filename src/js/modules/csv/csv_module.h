#pragma once

#include <memory>

#include "js/engine/module.h"
#include "js/modules/data/shared_array_store.h"

namespace vexa::js::modules {

// "vexa/experimental/csv": `parse` (a whole file into a shared array) and the streaming `Parser`,
// both over a File of "vexa/experimental/fs". The root owns the module's own shared-array store.
class CsvModule final : public Module {
 public:
  CsvModule() : m_store(std::make_shared<SharedArrayStore>()) {}
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

 private:
  std::shared_ptr<SharedArrayStore> m_store;
};

}  // namespace vexa::js::modules

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "js/engine/module.h"
#include "js/modules/data/shared_array_store.h"

namespace vexa::js::modules {

// "vexa/data": the constructor SharedArray(name, function), a read-only array made once in the
// init stage and shared by every VU of the run. The root owns the run's store.
class DataModule final : public Module {
 public:
  DataModule() : m_store(std::make_shared<SharedArrayStore>()) {}
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

  // For modules that make shared arrays of their own records; an instance keeping the pointer keeps
  // the store (and the arrays its runtime's objects read) alive.
  const std::shared_ptr<SharedArrayStore>& store() const { return m_store; }

 private:
  std::shared_ptr<SharedArrayStore> m_store;
};

// The next record to store, or nothing at the end.
using RecordReader = std::function<base::Result<std::optional<base::OrderedJson>>()>;

// The script object of the shared array named `name`, filled from the reader (each record written
// as JSON) unless the store already holds that name. The store must outlive the runtime.
base::Result<v8::Local<v8::Value>> new_shared_array_from(JsLock& js, SharedArrayStore& store, std::string_view name,
                                                         const RecordReader& read_record);

}  // namespace vexa::js::modules

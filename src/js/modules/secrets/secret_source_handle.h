#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "js/engine/binding.h"

namespace vexa::secrets {
class Manager;
}

namespace vexa::js::modules::secrets {

// What `source(name)` gives a script: get(key) bound to one source name of the run's manager.
// The lookup runs on a background thread and settles the promise through the VU's event loop.
class SecretSourceHandle {
 public:
  SecretSourceHandle(std::shared_ptr<vexa::secrets::Manager> manager, std::string source_name)
      : m_manager(std::move(manager)), m_source_name(std::move(source_name)) {}

  base::Result<v8::Local<v8::Value>> get(JsLock& js, std::string key);

  static void bind(ClassBuilder<SecretSourceHandle>& builder) {
    builder.name("SecretSource").method<&SecretSourceHandle::get>("get");
  }

 private:
  std::shared_ptr<vexa::secrets::Manager> m_manager;
  std::string m_source_name;
};

}  // namespace vexa::js::modules::secrets

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "scenarios/executor_config.h"

namespace vexa::scenarios {

// Makes a record of one executor type: the defaults, then raw read strictly over them.
using ExecutorConfigConstructor =
    std::function<base::Result<std::shared_ptr<ExecutorConfig>>(const std::string& name, const nlohmann::json& raw)>;

// The executor types by name. Filled while the program starts; read under a shared lock after.
class ExecutorConfigRegistry {
 public:
  // A missing constructor or a type registered twice is a programming error (std::logic_error).
  void register_type(std::string type, ExecutorConfigConstructor constructor);
  // Fails with "unknown executor type '%s'" for a type nobody registered.
  base::Result<std::shared_ptr<ExecutorConfig>> parse(const std::string& name, const std::string& type,
                                                      const nlohmann::json& raw) const;
  bool has_type(std::string_view type) const;

 private:
  mutable std::shared_mutex m_mutex;
  std::map<std::string, ExecutorConfigConstructor, std::less<>> m_constructors;
};

// Registers the six built-in executor types.
void register_builtin_executor_config_types(ExecutorConfigRegistry& registry);

// The process-wide registry, holding the built-in types from its first use.
ExecutorConfigRegistry& executor_config_registry();

}  // namespace vexa::scenarios

/*
 * Maps an executor type name to the function that builds its config, so that callers can parse a
 * scenario knowing only the type's name. register_config_type adapts each config class's from_json
 * to the common signature, and parse looks the function up and runs it. A shared mutex guards the
 * map, with registration taking it exclusively and lookups sharing it.
 */
#include "scenarios/executor_config_registry.h"

#include <mutex>
#include <stdexcept>

#include "base/message_format.h"
#include "scenarios/constant_arrival_rate_config.h"
#include "scenarios/constant_vus_config.h"
#include "scenarios/per_vu_iterations_config.h"
#include "scenarios/ramping_arrival_rate_config.h"
#include "scenarios/ramping_vus_config.h"
#include "scenarios/shared_iterations_config.h"

namespace vexa::scenarios {
namespace {

// Config must offer k_type and a from_json taking the name and the JSON. The lambda captures
// nothing, so it can outlive this call. It unpacks the result because a result holding a pointer
// to the derived type has to be rebuilt as one holding the base pointer.
template <typename Config>
void register_config_type(ExecutorConfigRegistry& registry) {
  registry.register_type(
      std::string(Config::k_type),
      [](const std::string& name, const nlohmann::json& raw) -> base::Result<std::shared_ptr<ExecutorConfig>> {
        auto config = Config::from_json(name, raw);
        if (!config) return std::unexpected(std::move(config.error()));
        return std::shared_ptr<ExecutorConfig>(std::move(*config));
      });
}

}  // namespace

// A duplicate throws rather than replacing the first entry, so a type's meaning cannot change once
// registered. The check and the insertion share one exclusive lock, so two threads cannot both add
// the same type.
void ExecutorConfigRegistry::register_type(std::string type, ExecutorConfigConstructor constructor) {
  if (!constructor) throw std::logic_error("executor config constructor of type '" + type + "' is missing");
  std::unique_lock lock(m_mutex);
  if (m_constructors.contains(type)) {
    throw std::logic_error("executor config type '" + type + "' is already registered");
  }
  m_constructors.emplace(std::move(type), std::move(constructor));
}

base::Result<std::shared_ptr<ExecutorConfig>> ExecutorConfigRegistry::parse(const std::string& name,
                                                                            const std::string& type,
                                                                            const nlohmann::json& raw) const {
  // The constructor is copied under the lock and run after its release. Parsing therefore does not
  // hold up registration, and a constructor may itself use the registry without deadlocking.
  ExecutorConfigConstructor constructor;
  {
    std::shared_lock lock(m_mutex);
    const auto found = m_constructors.find(type);
    if (found == m_constructors.end()) {
      return base::fail(base::format_message("unknown executor type '%s'", type));
    }
    constructor = found->second;
  }
  return constructor(name, raw);
}

bool ExecutorConfigRegistry::has_type(std::string_view type) const {
  std::shared_lock lock(m_mutex);
  // The map's transparent comparator allows a lookup by string_view without building a string.
  return m_constructors.find(type) != m_constructors.end();
}

// Call this once per registry: a second call throws at the first type.
void register_builtin_executor_config_types(ExecutorConfigRegistry& registry) {
  register_config_type<SharedIterationsConfig>(registry);
  register_config_type<PerVuIterationsConfig>(registry);
  register_config_type<ConstantVusConfig>(registry);
  register_config_type<RampingVusConfig>(registry);
  register_config_type<ConstantArrivalRateConfig>(registry);
  register_config_type<RampingArrivalRateConfig>(registry);
}

ExecutorConfigRegistry& executor_config_registry() {
  struct BuiltinRegistry {
    BuiltinRegistry() { register_builtin_executor_config_types(registry); }
    ExecutorConfigRegistry registry;
  };
  // Initialization of a local static is thread-safe, so concurrent first callers wait until the
  // built-in types are in place. The registry is filled where it lives because its mutex makes it
  // impossible to copy or move.
  static BuiltinRegistry builtin;
  return builtin.registry;
}

}  // namespace vexa::scenarios

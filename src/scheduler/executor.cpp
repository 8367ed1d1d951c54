/*
 * Maps executor type names to makers and builds executors through them. The free functions share
 * one process-wide registry, which holds the built-in types before its first caller sees it.
 * Making an executor looks up the config's type, then hands config, state and logger to the maker
 * found.
 */
#include "scheduler/executor.h"

#include <mutex>
#include <stdexcept>

#include "base/message_format.h"

namespace vexa::scheduler {

void ExecutorMakerRegistry::register_maker(std::string type, ExecutorMaker maker) {
  if (!maker) throw std::logic_error("executor maker for '" + type + "' is empty");
  std::unique_lock lock(m_mutex);
  // Checked before inserting because emplace would silently keep the first maker and drop the
  // second.
  if (m_makers.contains(type)) throw std::logic_error("executor type '" + type + "' is already registered");
  m_makers.emplace(std::move(type), std::move(maker));
}

base::Result<std::unique_ptr<Executor>> ExecutorMakerRegistry::make(
    std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
    std::shared_ptr<base::Logger> logger) const {
  // Copied out of the map so that the maker runs without the lock and may use the registry itself.
  ExecutorMaker maker;
  {
    std::shared_lock lock(m_mutex);
    auto found = m_makers.find(config->get_type());
    if (found == m_makers.end())
      return base::fail(base::format_message("unknown executor type '%s'", config->get_type()));
    maker = found->second;
  }
  return maker(std::move(config), state, std::move(logger));
}

bool ExecutorMakerRegistry::has_type(const std::string& type) const {
  std::shared_lock lock(m_mutex);
  return m_makers.contains(type);
}

ExecutorMakerRegistry& executor_maker_registry() {
  static ExecutorMakerRegistry& registry = []() -> ExecutorMakerRegistry& {
    static ExecutorMakerRegistry instance;
    // Runs inside the static's one-time initialisation: other threads wait until it ends, and a
    // call to executor_maker_registry() from here would re-enter it.
    register_builtin_executor_makers(instance);
    return instance;
  }();
  return registry;
}

void register_executor_maker(std::string type, ExecutorMaker maker) {
  executor_maker_registry().register_maker(std::move(type), std::move(maker));
}

base::Result<std::unique_ptr<Executor>> make_executor(std::shared_ptr<const scenarios::ExecutorConfig> config,
                                                      ExecutionState& state, std::shared_ptr<base::Logger> logger) {
  return executor_maker_registry().make(std::move(config), state, std::move(logger));
}

}  // namespace vexa::scheduler

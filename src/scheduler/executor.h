#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "metrics/sample_queue.h"
#include "scenarios/executor_config.h"
#include "ui/progress_bar.h"

namespace vexa::scheduler {

class ExecutionState;

enum class PauseAction : std::uint8_t { pause, resume };

// Runs one scenario: takes VUs from the execution state's pool, lets them iterate by its own rule
// and returns them. Made before the test starts, initialised once and run once.
class Executor {
 public:
  virtual ~Executor() = default;

  virtual const scenarios::ExecutorConfig& config() const = 0;
  virtual base::Logger& logger() = 0;
  virtual ui::ProgressBar& progress() = 0;

  virtual base::Status init(const base::Context& context) = 0;
  // Returns once no VU of this executor is active and none of its tasks remains.
  virtual base::Status run(const base::Context& context, metrics::SampleQueue& samples) = 0;

  // Whether the executor can be paused and resumed after its start; none of the built-in ones can.
  virtual bool supports_pause() const { return false; }
  virtual base::Status set_paused(PauseAction action) = 0;
};

// Makes the executor of one scenario; the config is of the type the maker was registered for.
using ExecutorMaker =
    std::function<base::Result<std::unique_ptr<Executor>>(std::shared_ptr<const scenarios::ExecutorConfig> config,
                                                          ExecutionState& state, std::shared_ptr<base::Logger> logger)>;

// Executor type name -> maker. Filled while the program starts, read under a shared lock after.
class ExecutorMakerRegistry {
 public:
  // A missing maker or a type registered twice is a programming error (std::logic_error).
  void register_maker(std::string type, ExecutorMaker maker);
  // Fails with "unknown executor type '%s'" for a type nobody registered.
  base::Result<std::unique_ptr<Executor>> make(std::shared_ptr<const scenarios::ExecutorConfig> config,
                                               ExecutionState& state, std::shared_ptr<base::Logger> logger) const;
  bool has_type(const std::string& type) const;

 private:
  mutable std::shared_mutex m_mutex;
  std::map<std::string, ExecutorMaker, std::less<>> m_makers;
};

// Registers the built-in executor types (the one list of them, in builtin_executor_makers.cpp).
void register_builtin_executor_makers(ExecutorMakerRegistry& registry);

// The process-wide table, holding the built-in types from its first use.
ExecutorMakerRegistry& executor_maker_registry();

void register_executor_maker(std::string type, ExecutorMaker maker);
base::Result<std::unique_ptr<Executor>> make_executor(std::shared_ptr<const scenarios::ExecutorConfig> config,
                                                      ExecutionState& state, std::shared_ptr<base::Logger> logger);

// The config as the record type an executor needs; a maker registered for the wrong type fails here.
template <typename Config>
base::Result<std::shared_ptr<const Config>> config_as(const std::shared_ptr<const scenarios::ExecutorConfig>& config) {
  auto typed = std::dynamic_pointer_cast<const Config>(config);
  if (!typed) return base::fail("executor record of type '" + config->get_type() + "' has an unexpected kind");
  return typed;
}

}  // namespace vexa::scheduler

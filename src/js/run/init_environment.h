#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/event_bus.h"
#include "base/logger.h"
#include "loader/file_system_table.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "scheduler/test_status.h"

namespace vexa::http {
class TlsKeyLog;
}

namespace vexa::secrets {
class Manager;
}

namespace vexa::js {

// What every part that runs scripts shares before the first VU exists: the metric registry with
// its built-in metrics, the logger, the environment and the test's pass/fail mark.
struct TestPreInitState {
  metrics::Registry* registry = nullptr;
  const metrics::BuiltinMetrics* builtin_metrics = nullptr;
  base::Logger* logger = nullptr;
  scheduler::TestStatus* test_status = nullptr;
  // The run's process-wide event bus; null in tools and tests, where a bundle uses one of its own.
  base::EventBus* events = nullptr;
  // Looks a name up in the process environment.
  std::function<std::optional<std::string>(const std::string&)> lookup_environment;
  // Where every VU's TLS connections write their session keys (SSLKEYLOGFILE); null: nowhere.
  std::shared_ptr<http::TlsKeyLog> tls_key_log;
  // The run's secrets, read through "vexa/secrets"; null: no source is configured.
  std::shared_ptr<secrets::Manager> secrets_manager;
};

// What a module may use only while its VU runs the init stage.
struct InitEnvironment {
  const TestPreInitState* pre_init_state = nullptr;
  const loader::FileSystemTable* file_systems = nullptr;
  // The bundle's working directory as a file URL ending in "/".
  std::string working_directory_url;
};

}  // namespace vexa::js

#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/error.h"
#include "config/options.h"
#include "js/engine/module.h"
#include "metrics/metric.h"
#include "net/resolver.h"

namespace vexa::js::modules::grpc {

// The module's own stream counters, registered in the run's registry.
struct StreamMetrics {
  metrics::Metric* streams = nullptr;
  metrics::Metric* messages_sent = nullptr;
  metrics::Metric* messages_received = nullptr;
};

// What every VU's instance of the module shares: the DNS resolver its connections resolve through.
class ModuleShared {
 public:
  base::Result<std::shared_ptr<net::Resolver>> resolver(const config::Options& options);
  // True the first time a key is given: what is said once per run, not once per VU.
  bool first_time(const std::string& key);

 private:
  std::mutex m_mutex;
  std::shared_ptr<net::Resolver> m_resolver;
  std::set<std::string> m_said;
};

// The stream counters of the run, registered on the first call; a failure names the module.
base::Result<StreamMetrics> register_stream_metrics(const VU& vu);

}  // namespace vexa::js::modules::grpc

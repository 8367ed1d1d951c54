#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "config/options.h"
#include "js/engine/module.h"
#include "js/modules/http/transport_setup.h"
#include "metrics/metric.h"
#include "net/resolver.h"

namespace vexa::js::modules::grpc {

// The module's own stream counters, registered in the run's registry.
struct StreamMetrics {
  metrics::Metric* streams = nullptr;
  metrics::Metric* messages_sent = nullptr;
  metrics::Metric* messages_received = nullptr;
};

// What every VU's instance of the module shares: the DNS resolver its connections resolve
// through (made as the HTTP module makes its own), and what was said once.
class ModuleShared {
 public:
  base::Result<std::shared_ptr<net::Resolver>> resolver(const config::Options& options) {
    return m_network.resolver(options);
  }
  // True the first time a key is given: what is said once per run, not once per VU.
  bool first_time(const std::string& key);
  // The gRPC library's own lines go to the run's logger, at debug level, from the first VU's
  // init environment on; it must outlive this object.
  void log_library_lines(const VU& vu);
  ~ModuleShared();

 private:
  http::SharedNetwork m_network;
  std::mutex m_mutex;
  std::set<std::string> m_said;
  std::optional<std::uint64_t> m_library_log;
};

// The stream counters of the run, registered on the first call; a failure names the module.
base::Result<StreamMetrics> register_stream_metrics(const VU& vu);

}  // namespace vexa::js::modules::grpc

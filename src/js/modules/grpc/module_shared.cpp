#include "js/modules/grpc/module_shared.h"

#include "base/message_format.h"
#include "grpc/library_log.h"
#include "js/run/init_environment.h"
#include "metrics/registry.h"

namespace vexa::js::modules::grpc {

bool ModuleShared::first_time(const std::string& key) {
  std::lock_guard lock(m_mutex);
  return m_said.insert(key).second;
}

void ModuleShared::log_library_lines(const VU& vu) {
  const InitEnvironment* environment = vu.init_environment();
  if (environment == nullptr || environment->pre_init_state == nullptr ||
      environment->pre_init_state->logger == nullptr) {
    return;
  }
  std::lock_guard lock(m_mutex);
  if (m_library_log) return;
  m_library_log =
      vexa::grpc::add_library_log_sink([logger = environment->pre_init_state->logger](std::string_view message) {
        logger->debug(message, {{"source", "grpc"}});
      });
}

ModuleShared::~ModuleShared() {
  if (m_library_log) vexa::grpc::remove_library_log_sink(*m_library_log);
}

base::Result<StreamMetrics> register_stream_metrics(const VU& vu) {
  const InitEnvironment* environment = vu.init_environment();
  if (environment == nullptr || environment->pre_init_state == nullptr ||
      environment->pre_init_state->registry == nullptr) {
    return base::fail("failed to register GRPC module metrics: no metric registry");
  }
  metrics::Registry& registry = *environment->pre_init_state->registry;
  StreamMetrics metrics;
  for (auto [field, name] : {std::pair{&StreamMetrics::streams, "grpc_streams"},
                             std::pair{&StreamMetrics::messages_sent, "grpc_streams_msgs_sent"},
                             std::pair{&StreamMetrics::messages_received, "grpc_streams_msgs_received"}}) {
    auto metric = registry.new_metric(name, metrics::MetricType::counter);
    if (!metric) return base::fail(base::format_message("failed to register GRPC module metrics: %w", metric.error()));
    metrics.*field = *metric;
  }
  return metrics;
}

}  // namespace vexa::js::modules::grpc

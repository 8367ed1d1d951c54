/*
 * Keeps the built-in metrics in one macro list and expands it twice: into the pointer fields of
 * BuiltinMetrics and into a constexpr table of names, types and value types. Both expansions
 * follow the order of the rows, so the n-th field and the n-th table entry describe the same
 * metric. Adding, removing or reordering a row therefore changes both together. The registration
 * function takes a registry and hands back the filled struct.
 */
#pragma once

#include <array>
#include <string_view>

#include "metrics/metric_type.h"

namespace vexa::metrics {

// Forward declarations are enough, because only pointers and references to these classes appear
// here.
class Metric;
class Registry;

// The built-in metrics, in registration order: X(field, "name", type, value type).
#define VEXA_BUILTIN_METRICS(X)                                        \
  X(vus, "vus", gauge, default_)                                       \
  X(vus_max, "vus_max", gauge, default_)                               \
  X(iterations, "iterations", counter, default_)                       \
  X(iteration_duration, "iteration_duration", trend, time)             \
  X(dropped_iterations, "dropped_iterations", counter, default_)       \
  X(checks, "checks", rate, default_)                                  \
  X(group_duration, "group_duration", trend, time)                     \
  X(http_reqs, "http_reqs", counter, default_)                         \
  X(http_req_failed, "http_req_failed", rate, default_)                \
  X(http_req_duration, "http_req_duration", trend, time)               \
  X(http_req_blocked, "http_req_blocked", trend, time)                 \
  X(http_req_connecting, "http_req_connecting", trend, time)           \
  X(http_req_tls_handshaking, "http_req_tls_handshaking", trend, time) \
  X(http_req_sending, "http_req_sending", trend, time)                 \
  X(http_req_waiting, "http_req_waiting", trend, time)                 \
  X(http_req_receiving, "http_req_receiving", trend, time)             \
  X(ws_sessions, "ws_sessions", counter, default_)                     \
  X(ws_messages_sent, "ws_msgs_sent", counter, default_)               \
  X(ws_messages_received, "ws_msgs_received", counter, default_)       \
  X(ws_ping, "ws_ping", trend, time)                                   \
  X(ws_session_duration, "ws_session_duration", trend, time)           \
  X(ws_connecting, "ws_connecting", trend, time)                       \
  X(grpc_req_duration, "grpc_req_duration", trend, time)               \
  X(data_sent, "data_sent", counter, data)                             \
  X(data_received, "data_received", counter, data)

// One pointer per built-in metric; the registry owns them.
struct BuiltinMetrics {
// The field identifier and the metric name are separate columns and can differ: the field
// ws_messages_sent stands for the metric "ws_msgs_sent". Each pointer starts out null.
#define VEXA_BUILTIN_METRIC_FIELD(field, name, type, contains) Metric* field = nullptr;
  VEXA_BUILTIN_METRICS(VEXA_BUILTIN_METRIC_FIELD)
#undef VEXA_BUILTIN_METRIC_FIELD
};

// One row as data. The type and contains columns are pasted behind MetricType:: and ValueType::,
// so they must be spelled exactly like the enumerators; the data_sent row becomes {"data_sent",
// MetricType::counter, ValueType::data}.
struct BuiltinMetricDefinition {
  std::string_view name;
  MetricType type;
  ValueType contains;
};

// The table above as data, in registration order.
inline constexpr std::array k_builtin_metric_definitions = {
#define VEXA_BUILTIN_METRIC_DEFINITION(field, name, type, contains) \
  BuiltinMetricDefinition{name, MetricType::type, ValueType::contains},
    VEXA_BUILTIN_METRICS(VEXA_BUILTIN_METRIC_DEFINITION)
#undef VEXA_BUILTIN_METRIC_DEFINITION
};

// Registers every built-in metric on the registry; a clash is a programming error and throws.
BuiltinMetrics register_builtin_metrics(Registry& registry);

}  // namespace vexa::metrics

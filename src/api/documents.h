#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/control_surface.h"
#include "base/error.h"
#include "base/json.h"
#include "metrics/sink.h"

namespace vexa::api {

// The attributes of the status document.
struct StatusAttributes {
  std::uint32_t status = 0;
  std::optional<bool> paused;
  std::optional<std::int64_t> vus;
  std::optional<std::int64_t> vus_max;
  bool stopped = false;
  bool running = false;
  bool tainted = false;
};

// What a PATCH of the status asks for; absent or null members change nothing.
struct StatusChange {
  std::optional<bool> paused;
  std::optional<std::int64_t> vus;
  std::optional<std::int64_t> vus_max;
  bool stopped = false;
};

// One metric as the metrics documents carry it.
struct MetricAttributes {
  std::string name;
  std::optional<std::string> type;
  std::optional<std::string> contains;
  std::optional<bool> tainted;
  metrics::SinkValues sample;
};

// {"data": {"type": "status", "id": "default", "attributes": {...}}}.
base::OrderedJson status_document(const StatusAttributes& status);
// Reads a status document as a client sends it. Members outside the status attributes, and
// attributes of the wrong type, are refused so that a typo never passes as "no change".
base::Result<StatusChange> parse_status_change(std::string_view body);

// The "data" object of one metric.
base::OrderedJson metric_resource(const MetricAttributes& metric);
base::OrderedJson metric_document(const MetricAttributes& metric);
base::OrderedJson metric_list_document(const std::vector<MetricAttributes>& metrics);
// The reverse, as the API client reads it.
base::Result<std::vector<MetricAttributes>> parse_metric_list_document(std::string_view body);

// The "data" object of one group; its parent's id is given (empty for the root).
base::OrderedJson group_resource(const GroupSnapshot& group, const std::string& parent_id);
base::OrderedJson group_document(const GroupSnapshot& group, const std::string& parent_id);
// The root first, then each child group's subtree in turn.
base::OrderedJson group_list_document(const GroupSnapshot& root);

// Attributes {"data": setup data} when there is setup data, else {}. The text must be valid JSON.
base::Result<base::OrderedJson> setup_data_document(const std::optional<std::string>& setup_data);

// {"errors": [{"status", "title", "detail"}]}, each member left out when empty.
base::OrderedJson error_document(int status, std::string_view title, std::string_view detail);
// The first error of an error document as "title: detail"; an error when the body is not one.
base::Result<std::string> error_document_text(std::string_view body);

}  // namespace vexa::api

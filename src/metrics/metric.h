#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "metrics/metric_type.h"
#include "metrics/sink.h"
#include "metrics/tag_set.h"

namespace vexa::metrics {

class Registry;
class Metric;
// All thresholds of one metric; defined with threshold evaluation. A metric only holds them.
class Thresholds;

// A metric restricted to the samples whose tags include a given tag set.
struct Submetric {
  // Parent name + "{" + suffix + "}".
  std::string name;
  // The criteria text, trimmed of surrounding white space, otherwise as written.
  std::string suffix;
  TagSet tags;
  // Aggregates the submetric's samples; it is not entered into the registry's name map.
  std::unique_ptr<Metric> metric;
  Metric* parent = nullptr;

  // {"name", "suffix", "tags"}.
  nlohmann::ordered_json to_json() const;
};

// A named quantity of one type and one value type, owned by its registry (or, for a submetric's
// metric, by the submetric). Its address is stable for the registry's life.
class Metric {
 public:
  Metric(Registry& registry, std::string name, MetricType type, ValueType contains);
  ~Metric();
  Metric(const Metric&) = delete;
  Metric& operator=(const Metric&) = delete;

  Registry& registry() const { return *m_registry; }
  const std::string& name() const { return m_name; }
  MetricType type() const { return m_type; }
  ValueType contains() const { return m_contains; }

  // Unset until thresholds were evaluated; then whether any of them failed.
  const base::NullBool& tainted() const { return m_tainted; }
  void set_tainted(bool tainted) { m_tainted = base::NullBool::of(tainted); }

  const std::shared_ptr<Thresholds>& thresholds() const { return m_thresholds; }
  void set_thresholds(std::shared_ptr<Thresholds> thresholds) { m_thresholds = std::move(thresholds); }

  // In creation order.
  const std::vector<std::unique_ptr<Submetric>>& submetrics() const { return m_submetrics; }
  // The submetric this metric stands for; null for a metric of the registry.
  Submetric* sub() const { return m_sub; }

  // The running aggregate; its owner (the metrics engine) serialises access.
  Sink& sink() const { return *m_sink; }

  // Set by the metrics engine once the metric has received a sample.
  bool observed() const { return m_observed; }
  void set_observed(bool observed) { m_observed = observed; }

  // Finds or makes the submetric for criteria such as "status:200, method:GET". Criteria with the
  // same pairs in any order give the same submetric. Not locked: call before samples flow.
  base::Result<Submetric*> add_submetric(std::string_view criteria);

 private:
  Registry* m_registry;
  std::string m_name;
  MetricType m_type;
  ValueType m_contains;
  base::NullBool m_tainted;
  std::shared_ptr<Thresholds> m_thresholds;
  std::vector<std::unique_ptr<Submetric>> m_submetrics;
  Submetric* m_sub = nullptr;
  std::unique_ptr<Sink> m_sink;
  bool m_observed = false;
};

}  // namespace vexa::metrics

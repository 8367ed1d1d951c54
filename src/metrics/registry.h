#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "metrics/metric.h"
#include "metrics/metric_type.h"
#include "metrics/tag_set.h"

namespace vexa::metrics {

// All metrics of one test run and the root of its tag-set trie. Made once per run, before any
// script code runs; it must outlive every metric pointer, tag set and sample derived from it.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Validates the name and creates the metric, or returns the existing one of that name when the
  // type (and, when given, the value type) agree. Safe from many tasks at once.
  base::Result<Metric*> new_metric(std::string_view name, MetricType type,
                                   std::optional<ValueType> contains = std::nullopt);
  // The same, for metrics whose definition is fixed in the program: a failure is a programming
  // error and throws std::logic_error.
  Metric* must_new_metric(std::string_view name, MetricType type, std::optional<ValueType> contains = std::nullopt);

  // Null when there is no metric of that name.
  Metric* get(std::string_view name) const;
  // Every registered metric, in no particular order.
  std::vector<Metric*> all() const;
  // The empty tag set every tag set of this run derives from.
  TagSet root_tag_set() const { return TagSet(m_root.get()); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };

  // Declared first so that it is destroyed last, after the metrics whose submetrics point into it.
  std::unique_ptr<detail::TagSetNode> m_root;
  mutable std::shared_mutex m_mutex;
  std::unordered_map<std::string, std::unique_ptr<Metric>, NameHash, std::equal_to<>> m_metrics;
};

}  // namespace vexa::metrics

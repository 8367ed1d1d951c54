/*
 * Keeps the run's metrics by name, handing out raw pointers while the map keeps ownership.
 * Creation holds the lock exclusively from lookup to insertion, so two tasks asking for one new
 * name get the same metric; lookups and listings share the lock. Each metric sits in its own
 * allocation, so its pointer survives rehashing of the map.
 */
#include "metrics/registry.h"

#include <mutex>
#include <stdexcept>

#include "base/message_format.h"
#include "metrics/metric_name.h"

namespace vexa::metrics {

Registry::Registry() : m_root(std::make_unique<detail::TagSetNode>()) {}

Registry::~Registry() = default;

base::Result<Metric*> Registry::new_metric(std::string_view name, MetricType type, std::optional<ValueType> contains) {
  std::unique_lock lock(m_mutex);
  if (auto valid = validate_metric_name(name); !valid) return std::unexpected(std::move(valid.error()));

  if (auto found = m_metrics.find(name); found != m_metrics.end()) {
    Metric& existing = *found->second;
    if (existing.type() != type) {
      return base::fail(base::format_message("metric '%s' already exists but with type %s, instead of %s", name,
                                             to_string(existing.type()), to_string(type)));
    }
    // Without a requested value type, the existing metric is returned whatever its own value type
    // is.
    if (contains && existing.contains() != *contains) {
      return base::fail(base::format_message("metric '%s' already exists but with a value type %s, instead of %s", name,
                                             to_string(existing.contains()), to_string(*contains)));
    }
    return &existing;
  }

  auto metric = std::make_unique<Metric>(*this, std::string(name), type, contains.value_or(ValueType::default_));
  // Taken before the move below, which leaves the unique_ptr null.
  Metric* created = metric.get();
  m_metrics.emplace(std::string(name), std::move(metric));
  return created;
}

// Takes no lock itself, as new_metric locks the non-recursive mutex.
Metric* Registry::must_new_metric(std::string_view name, MetricType type, std::optional<ValueType> contains) {
  auto metric = new_metric(name, type, contains);
  if (!metric) throw std::logic_error(metric.error().message());
  return *metric;
}

Metric* Registry::get(std::string_view name) const {
  std::shared_lock lock(m_mutex);
  auto found = m_metrics.find(name);
  return found == m_metrics.end() ? nullptr : found->second.get();
}

// The copied list misses metrics registered after the lock is released.
std::vector<Metric*> Registry::all() const {
  std::shared_lock lock(m_mutex);
  std::vector<Metric*> metrics;
  metrics.reserve(m_metrics.size());
  for (const auto& [name, metric] : m_metrics) metrics.push_back(metric.get());
  return metrics;
}

}  // namespace vexa::metrics

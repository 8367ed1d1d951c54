/*
 * Builds a group's checks, child groups and metrics on first use and routes samples into them.
 * Maps find entries by name, while separate lists keep the order of creation.
 */
#include "output/summary/group_data.h"

#include "metrics/metric.h"

namespace vexa::output::summary {

CheckCounter& GroupData::check(std::string_view name) {
  if (auto found = m_checks.find(name); found != m_checks.end()) return *found->second;
  auto made = std::make_unique<CheckCounter>(std::string(name));
  // The counter lives on the heap, so this pointer stays valid when ownership moves into the map.
  CheckCounter& check = *made;
  m_checks.emplace(std::string(name), std::move(made));
  m_ordered_checks.push_back(&check);
  return check;
}

GroupData& GroupData::child(std::string_view name) {
  if (auto found = m_groups.find(name); found != m_groups.end()) return *found->second;
  auto made = std::make_unique<GroupData>(Sinks::fresh);
  GroupData& group = *made;
  m_groups.emplace(std::string(name), std::move(made));
  m_groups_order.emplace_back(name);
  return group;
}

AggregatedMetric& GroupData::metric(const metrics::Metric& metric, bool& created) {
  // Cleared first so that a value left from an earlier call can't pass for a new entry.
  created = false;
  if (auto found = m_metrics.find(metric.name()); found != m_metrics.end()) return found->second;
  created = true;
  AggregatedMetric aggregated;
  aggregated.info = MetricInfo::of(metric);
  if (m_sinks == Sinks::fresh) {
    aggregated.owned = metrics::make_sink(metric.type());
    // The sink's address doesn't change when the aggregate is moved into the map below.
    aggregated.sink = aggregated.owned.get();
  } else {
    aggregated.sink = &metric.sink();
  }
  return m_metrics.emplace(metric.name(), std::move(aggregated)).first->second;
}

void GroupData::receive(const metrics::Sample& sample) {
  bool created = false;
  AggregatedMetric& aggregated = metric(*sample.metric(), created);
  aggregated.sink->add(sample);
  count_check(sample);
}

void GroupData::count_check(const metrics::Sample& sample) {
  if (sample.metric()->name() != "checks") return;
  // A sample without the "check" tag is counted nowhere.
  const auto name = sample.tags().get("check");
  if (!name) return;
  CheckCounter& counter = check(*name);
  if (sample.value != 0) {
    // Relaxed order is enough for a plain tally: no other data is published through it.
    counter.passes.fetch_add(1, std::memory_order_relaxed);
  } else {
    counter.fails.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace vexa::output::summary

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/field_logger.h"
#include "base/logger.h"
#include "base/periodic_task.h"
#include "base/ticker.h"
#include "metrics/metrics_ingester.h"
#include "metrics/sample_queue.h"
#include "metrics/system_tag.h"
#include "metrics/thresholds.h"

namespace vexa::metrics {

class Metric;
class Registry;
class SeriesIndex;

// Periodic evaluations leave metrics without samples alone; the final one evaluates them all.
enum class EmptySinks : std::uint8_t { evaluate, skip };

// The outcome of one evaluation.
struct ThresholdEvaluation {
  // Names of the metrics whose thresholds failed, sorted.
  std::vector<std::string> crossed;
  // Whether a crossed metric has an abort-on-fail threshold that asks to stop the test.
  bool abort = false;
};

// The in-process consumer of a local run's samples: feeds every sample to its metric's sink and to
// the sinks of the submetrics it matches, keeps the observed metrics, and evaluates the thresholds
// during the run (aborting the test when an abort-on-fail threshold fails) and once at the end.
class MetricsEngine {
 public:
  // Stops the test with the given error (exit code 99, abort reason threshold_run).
  using AbortFunction = std::function<void(base::Error)>;
  // The current test-run duration.
  using DurationFunction = std::function<base::Duration()>;
  // Ends the threshold calculations and returns the names of the metrics with failed thresholds.
  using Finalizer = std::function<std::vector<std::string>()>;

  static constexpr base::Duration k_threshold_period = std::chrono::seconds(2);

  // The registry and logger must outlive the engine; the ticker factory paces the threshold task
  // and the ingesters' flush tasks.
  MetricsEngine(Registry& registry, base::Logger& logger, base::TickerFactory make_ticker = base::make_real_ticker);
  // Stops a threshold task that was never finalised.
  ~MetricsEngine();
  MetricsEngine(const MetricsEngine&) = delete;
  MetricsEngine& operator=(const MetricsEngine&) = delete;

  // The engine's output side; it must not outlive the engine.
  std::shared_ptr<MetricsIngester> create_ingester(IngesterOptions options = {});

  // Attaches each key's thresholds to its metric or submetric, which become observed. A key that
  // does not resolve ends with exit code 104, or only a warning when thresholds are skipped (the
  // submetrics are still made, for the summary). Makes http_req_duration{expected_response:true}
  // when the system tag expected_response is enabled. Call before samples flow.
  base::Status init_submetrics_and_thresholds(ThresholdsMode mode, const std::map<std::string, Thresholds>& thresholds,
                                              std::optional<SystemTagSet> system_tags);

  // Starts evaluating every 2 seconds, calling abort when an abort-on-fail threshold fails. Returns
  // the finaliser, or an empty function (starting nothing) when no metric has thresholds. The
  // finaliser stops the ingester (when given), so every sample reaches the sinks, stops the task
  // and evaluates once more, empty sinks included.
  Finalizer start_threshold_calculations(std::shared_ptr<MetricsIngester> ingester, AbortFunction abort,
                                         DurationFunction test_run_duration);

  // Metrics whose thresholds failed in the latest evaluation; needs no lock.
  std::uint32_t breached_thresholds_count() const { return m_breached_thresholds_count.load(); }

  // One evaluation of every metric with thresholds, at the given test-run duration. Trend values
  // are sorted without holding the metrics lock, so ingestion never waits for a sort.
  ThresholdEvaluation evaluate_thresholds(EmptySinks empty_sinks, base::Duration test_run_duration);

  // The lock over every sink, the observed flags and the observed metrics; readers hold it.
  std::unique_lock<std::mutex> lock_metrics() const { return std::unique_lock(m_metrics_mutex); }
  // Name (a submetric under its full name) -> metric, for every metric that received a sample or
  // carries thresholds. Takes the lock.
  std::map<std::string, Metric*> observed_metrics() const;
  // In the order attached; fixed once initialised.
  const std::vector<Metric*>& metrics_with_thresholds() const { return m_metrics_with_thresholds; }
  // Sorts the new values of every observed trend without holding the lock, so that a reader's
  // percentiles under the lock afterwards are cheap.
  void merge_trend_values();

  // Adds the samples to their sinks under the lock; the series index (owned by the caller) tells
  // which submetrics each series feeds. Returns the number of distinct series seen.
  std::size_t ingest(std::span<const SampleContainerPtr> containers, SeriesIndex& series);

  const base::TickerFactory& ticker_factory() const { return m_make_ticker; }

 private:
  void mark_observed(Metric* metric);
  void sort_trends_outside_lock(std::span<Metric* const> metrics, std::vector<TrendSink::MergeJob>& jobs,
                                std::vector<Metric*>& merged);
  void stop_threshold_task();

  Registry& m_registry;
  base::FieldLogger m_logger;
  base::TickerFactory m_make_ticker;
  std::vector<Metric*> m_metrics_with_thresholds;
  std::atomic<std::uint32_t> m_breached_thresholds_count{0};
  mutable std::mutex m_metrics_mutex;
  std::map<std::string, Metric*> m_observed_metrics;
  // One evaluation or merge at a time, so their merges do not overtake each other.
  std::mutex m_evaluation_mutex;

  std::unique_ptr<base::PeriodicTask> m_threshold_task;
};

}  // namespace vexa::metrics

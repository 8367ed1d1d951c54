#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/field_logger.h"
#include "base/logger.h"
#include "base/periodic_task.h"
#include "metrics/sample_queue.h"
#include "metrics/series_index.h"

namespace vexa::metrics {

class MetricsEngine;

struct IngesterOptions {
  base::Duration flush_period = std::chrono::milliseconds(50);
  // Distinct time series above which the first warning comes; it doubles after each warning.
  std::size_t time_series_limit = 100000;
};

// The metrics engine's output side: buffers the containers the output manager hands over and
// moves them into the engine's sinks once per flush period and once more when stopped. Handing
// over never waits for the engine, so the sample queue's producers never wait on it either.
class MetricsIngester {
 public:
  // The engine and logger must outlive the ingester.
  MetricsIngester(MetricsEngine& engine, base::Logger& logger, IngesterOptions options = {});
  // Stops when still running.
  ~MetricsIngester();
  MetricsIngester(const MetricsIngester&) = delete;
  MetricsIngester& operator=(const MetricsIngester&) = delete;

  std::string_view description() const { return "Internal Metrics Ingester"; }
  // Starts the periodic flush; a period that is not positive is an error. A second start does nothing.
  base::Status start();
  // Buffers the containers until the next flush. Never blocks on ingestion; after stop, the
  // containers are dropped (the results are final by then) with one warning.
  void add_metric_samples(std::vector<SampleContainerPtr> containers);
  // Stops the periodic flush and flushes what is left; later calls do nothing. Never fails.
  base::Status stop();

  // Moves the buffered samples into the sinks now; what every tick of the flush task does.
  void flush();
  // Distinct (metric, tag set) pairs seen so far.
  std::size_t time_series_count() const;

 private:
  enum class State : std::uint8_t { created, started, stopped };

  MetricsEngine& m_engine;
  base::FieldLogger m_logger;
  IngesterOptions m_options;

  mutable std::mutex m_buffer_mutex;
  std::vector<SampleContainerPtr> m_buffer;
  State m_state = State::created;
  bool m_warned_late_samples = false;

  // One flush at a time; it also guards the series index and the warning limit.
  mutable std::mutex m_flush_mutex;
  SeriesIndex m_series;
  std::size_t m_time_series_limit;
  // Reused between flushes so that a flush does not allocate its batch.
  std::vector<SampleContainerPtr> m_batch;

  std::unique_ptr<base::PeriodicTask> m_flush_task;
};

}  // namespace vexa::metrics

/*
 * Buffers sample containers from producers and passes them to the engine in batches, from a
 * periodic task and a last time on stop. The state moves from created to started to stopped, and
 * samples are accepted before the start as well. The buffer mutex guards the buffer and the state,
 * the flush mutex guards the batch and the series index; flush takes the flush mutex first.
 */
#include "metrics/metrics_ingester.h"

#include "base/message_format.h"
#include "metrics/metrics_engine.h"

namespace vexa::metrics {

MetricsIngester::MetricsIngester(MetricsEngine& engine, base::Logger& logger, IngesterOptions options)
    : m_engine(engine),
      m_logger(logger, {{"component", std::string("metrics-engine-ingester")}}),
      m_options(options),
      m_time_series_limit(options.time_series_limit) {}

MetricsIngester::~MetricsIngester() { (void)stop(); }

base::Status MetricsIngester::start() {
  {
    std::lock_guard lock(m_buffer_mutex);
    if (m_state != State::created) return {};
  }
  auto task = base::PeriodicTask::start(
      "metric flush", m_options.flush_period, [this](base::Tick) { flush(); }, m_engine.ticker_factory());
  // The state is still created at this point, so a failed start can be tried again.
  if (!task) return base::fail(task.error());
  m_logger.debug("Starting...");
  {
    std::lock_guard lock(m_buffer_mutex);
    m_state = State::started;
  }
  m_flush_task = std::move(*task);
  m_logger.debug("Started!");
  return {};
}

void MetricsIngester::add_metric_samples(std::vector<SampleContainerPtr> containers) {
  if (containers.empty()) return;
  bool warn = false;
  {
    std::lock_guard lock(m_buffer_mutex);
    if (m_state != State::stopped) {
      // An empty buffer takes over the whole vector, which saves moving the containers one by one.
      if (m_buffer.empty()) {
        m_buffer = std::move(containers);
      } else {
        m_buffer.insert(m_buffer.end(), std::make_move_iterator(containers.begin()),
                        std::make_move_iterator(containers.end()));
      }
      return;
    }
    // Decided under the lock so that only one caller warns; the logging itself waits until the
    // lock is released.
    warn = !m_warned_late_samples;
    m_warned_late_samples = true;
  }
  if (warn) m_logger.warning("samples arrived after the metrics engine stopped ingesting; they are not counted");
}

base::Status MetricsIngester::stop() {
  {
    std::lock_guard lock(m_buffer_mutex);
    if (m_state == State::stopped) return {};
    // Samples handed over from now on are refused, so the last flush below takes everything.
    m_state = State::stopped;
  }
  m_logger.debug("Stopping...");
  // The task's last tick is the final flush; without a task the flush happens here.
  if (m_flush_task) {
    m_flush_task->stop();
  } else {
    flush();
  }
  m_logger.debug("Stopped!");
  return {};
}

void MetricsIngester::flush() {
  std::lock_guard flushing(m_flush_mutex);
  {
    std::lock_guard lock(m_buffer_mutex);
    // The batch is empty here, so producers get back a cleared vector. The buffer mutex is held
    // just for this swap, and they need not wait for the engine.
    m_batch.swap(m_buffer);
  }
  if (m_batch.empty()) return;
  const std::size_t series_count = m_engine.ingest(m_batch, m_series);
  m_batch.clear();

  if (series_count > m_time_series_limit) {
    // Doubling spaces out the warnings: with a limit of 100, the first comes at 101 series and the
    // next above 200. The message keeps quoting the configured limit.
    m_time_series_limit *= 2;
    m_logger.warning(base::format_message(
        "The test has generated metrics with %d unique time series, which is higher than the suggested limit of %d "
        "and could cause high memory usage. Consider not using high-cardinality values like unique IDs as metric "
        "tags or, if you need them in the URL, use the name metric tag or URL grouping. See the \"Tags and Groups\" "
        "page of the vexa documentation for details.",
        series_count, m_options.time_series_limit));
  }
}

std::size_t MetricsIngester::time_series_count() const {
  // The series index changes during a flush, so this waits for a running one to end.
  std::lock_guard flushing(m_flush_mutex);
  return m_series.size();
}

}  // namespace vexa::metrics

/*
 * Buffers metric samples as they arrive and moves them into the summary's data model from a
 * periodic task. create parses the mode and builds the object, start launches the task, stop ends
 * it, and summary drains the rest and builds the result.
 */
#include "output/summary/summary_output.h"

namespace vexa::output::summary {

base::Result<std::unique_ptr<SummaryOutput>> SummaryOutput::create(const Params& params,
                                                                   ThresholdOutcomeReader read_thresholds) {
  auto mode = parse_summary_mode(params.runtime_options.summary_mode.value());
  if (!mode) return base::fail(mode.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<SummaryOutput>(new SummaryOutput(params, *mode, std::move(read_thresholds)));
}

// m_logger is built from *m_process_logger, so that member must be declared first and must not be
// null; a missing logger is replaced by a silent one.
SummaryOutput::SummaryOutput(const Params& params, SummaryMode mode, ThresholdOutcomeReader read_thresholds)
    : m_process_logger(params.logger ? params.logger : std::make_shared<base::NullLogger>()),
      m_logger(*m_process_logger, {{"output", std::string("summary")}}),
      m_make_ticker(params.make_ticker ? params.make_ticker : base::TickerFactory(base::make_real_ticker)),
      m_data(mode, std::move(read_thresholds)) {}

SummaryOutput::~SummaryOutput() {
  // The task's callback uses this object, so it must be stopped before the members are destroyed.
  if (m_flush_task) m_flush_task->stop();
}

void SummaryOutput::add_metric_samples(const SampleBatch& batch) { m_buffer.add_metric_samples(batch); }

base::Status SummaryOutput::start() {
  auto task = base::PeriodicTask::start(
      "metric flush", k_flush_period, [this](base::Tick) { flush(); }, m_make_ticker);
  if (!task) return base::fail(task.error());
  m_flush_task = std::move(*task);
  m_logger.debug("Started!");
  return {};
}

base::Status SummaryOutput::stop() {
  if (m_flush_task) m_flush_task->stop();
  return {};
}

void SummaryOutput::flush() {
  const SampleBatch batch = m_buffer.get_buffered_samples();
  if (batch.empty()) return;
  std::lock_guard lock(m_data_mutex);
  m_data.add_samples(batch);
}

base::Result<Summary> SummaryOutput::summary(base::Duration test_run_duration,
                                             std::span<metrics::Metric* const> observed,
                                             const config::Options& options) {
  // Samples that arrived after the last flush (or without start()) still count.
  flush();
  // Locked only after flush() has returned, because flush() takes the same non-recursive mutex.
  std::lock_guard lock(m_data_mutex);
  return m_data.build(test_run_duration, observed, options);
}

}  // namespace vexa::output::summary

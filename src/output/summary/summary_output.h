#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/field_logger.h"
#include "base/periodic_task.h"
#include "base/ticker.h"
#include "output/output.h"
#include "output/params.h"
#include "output/sample_buffer.h"
#include "output/summary/summary_data_model.h"

namespace vexa::output::summary {

// The output that collects what the end-of-test summary needs while the test runs.
class SummaryOutput final : public Output {
 public:
  // How often buffered samples are added to the summary's data.
  static constexpr base::Duration k_flush_period = std::chrono::milliseconds(200);

  // The mode comes from the runtime options; a bad one is "invalid summary mode". Thresholds are
  // read through `read_thresholds` when the summary is built (none are shown without it).
  static base::Result<std::unique_ptr<SummaryOutput>> create(const Params& params,
                                                             ThresholdOutcomeReader read_thresholds = {});
  ~SummaryOutput() override;

  void add_metric_samples(const SampleBatch& batch) override;
  std::string description() const override { return "summary"; }
  // Starts the periodic flush.
  base::Status start() override;
  // Stops the periodic flush after a last one; never fails.
  base::Status stop() override;

  // Builds the summary after the run, once the metrics engine has stopped writing to the sinks.
  base::Result<Summary> summary(base::Duration test_run_duration, std::span<metrics::Metric* const> observed,
                                const config::Options& options);

  SummaryMode mode() const { return m_data.mode(); }

 private:
  SummaryOutput(const Params& params, SummaryMode mode, ThresholdOutcomeReader read_thresholds);
  void flush();

  std::shared_ptr<base::Logger> m_process_logger;
  base::FieldLogger m_logger;
  base::TickerFactory m_make_ticker;
  SampleBuffer m_buffer;
  // Guards the data model between the flush task and the building of the summary.
  std::mutex m_data_mutex;
  SummaryDataModel m_data;
  std::unique_ptr<base::PeriodicTask> m_flush_task;
};

}  // namespace vexa::output::summary

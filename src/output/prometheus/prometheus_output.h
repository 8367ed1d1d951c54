#pragma once

#include <memory>
#include <string>

#include "base/field_logger.h"
#include "base/periodic_task.h"
#include "output/output.h"
#include "output/params.h"
#include "output/prometheus/prometheus_config.h"
#include "output/prometheus/prometheus_series.h"
#include "output/prometheus/remote_write_client.h"
#include "output/sample_buffer.h"
#include "output/send_failure_log.h"

namespace vexa::output {

// Keeps one aggregate per time series for the whole run and, every push interval, sends the
// current value of each series that received samples to a Prometheus remote-write endpoint. The
// flush task aggregates and sends; the manager's task only appends to the sample buffer.
class PrometheusOutput final : public Output {
 public:
  static base::Result<std::shared_ptr<PrometheusOutput>> create(const Params& params);
  ~PrometheusOutput() override;

  void add_metric_samples(const SampleBatch& batch) override { m_buffer.add_metric_samples(batch); }
  std::string description() const override;
  base::Status start() override;
  base::Status stop() override;

 private:
  PrometheusOutput(const Params& params, PrometheusConfig config, RemoteWriteSettings settings,
                   PromTrendStats trend_stats);
  void flush();
  void mark_stale();

  Params m_params;
  base::FieldLogger m_logger;
  PrometheusConfig m_config;
  SampleBuffer m_buffer;
  // Used by the flush task only (and by stop() once that task has ended).
  PromSeriesStore m_store;
  RemoteWriteClient m_client;
  SendFailureLog m_failures;
  std::unique_ptr<base::PeriodicTask> m_flush_task;
};

// The "experimental-prometheus-rw" entry of the output table.
base::Result<std::shared_ptr<Output>> new_prometheus_output(const Params& params);

}  // namespace vexa::output

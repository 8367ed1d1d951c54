#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/periodic_task.h"
#include "dashboard/dashboard_options.h"
#include "dashboard/dashboard_server.h"
#include "dashboard/event_stream.h"
#include "dashboard/meter.h"
#include "dashboard/recorder.h"
#include "dashboard/report.h"
#include "output/output.h"
#include "output/params.h"
#include "output/sample_buffer.h"

namespace vexa::dashboard {

// The "web-dashboard" output: aggregates the run's samples every period into cumulative and
// per-period figures, publishes them as events to browsers on its own HTTP server, and can record
// the events and write an HTML report at the end.
class DashboardOutput final : public output::Output {
 public:
  // How long stopping waits for open browser tabs to close their event streams: a tab left open
  // must not keep a finished test from exiting.
  static constexpr base::Duration k_subscriber_grace = std::chrono::seconds(3);
  // How often buffered samples are added to the meters between two flushes, so that the buffer
  // holds a fraction of a second of samples rather than a whole period's.
  static constexpr base::Duration k_aggregation_interval = std::chrono::milliseconds(200);

  DashboardOutput(output::Params params, DashboardOptions options, std::string config_json);
  ~DashboardOutput() override;

  void add_metric_samples(const output::SampleBatch& batch) override { m_buffer.add_metric_samples(batch); }
  // "web-dashboard http://host:port", the port the server bound.
  std::string description() const override;
  base::Status start() override;
  base::Status stop() override { return stop_with_test_error(std::nullopt); }
  base::Status stop_with_test_error(const std::optional<base::Error>& test_error) override;
  void set_thresholds(const output::ThresholdsByMetric& thresholds) override;

  // The port browsers reach; 0 when there is no server.
  std::uint16_t port() const;
  // The "param" payload as it stands.
  const nlohmann::json& param_data() const { return m_param; }

 private:
  void send(std::string_view name, const nlohmann::json& data, bool last = false);
  void flush();
  // Moves the buffered samples into the meters; the caller holds m_meters_mutex.
  void aggregate_locked(WallTime now);
  WallTime now() const { return m_params.clock->wall_now(); }
  HttpAnswer answer(std::string_view path) const;
  void write_report();

  output::Params m_params;
  DashboardOptions m_options;
  std::string m_config_json;
  base::Duration m_period;
  nlohmann::json m_param;
  std::shared_ptr<ThresholdSources> m_thresholds = std::make_shared<ThresholdSources>();
  output::SampleBuffer m_buffer;
  std::shared_ptr<EventStream> m_events = std::make_shared<EventStream>();
  std::unique_ptr<Recorder> m_recorder;
  Reporter m_reporter;
  std::unique_ptr<DashboardServer> m_server;
  base::Status m_listened;
  bool m_serving = false;
  std::atomic<bool> m_stopping{false};
  std::unique_ptr<base::PeriodicTask> m_flush_task;
  std::unique_ptr<base::PeriodicTask> m_aggregation_task;
  std::thread m_browser_opener;
  // The meters are used by the aggregation and flush tasks, one at a time.
  std::mutex m_meters_mutex;
  std::optional<Meter> m_cumulative;
  // The current period's samples, published as the snapshot at the next flush.
  std::optional<Meter> m_period_meter;
  std::set<std::string> m_announced;
};

// The "web-dashboard" entry of the output table. A bad option or configuration file is an error
// of the creation.
base::Result<std::shared_ptr<output::Output>> new_dashboard_output(const output::Params& params);

}  // namespace vexa::dashboard

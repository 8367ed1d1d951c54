#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/field_logger.h"
#include "base/periodic_task.h"
#include "output/influxdb/influxdb_config.h"
#include "output/influxdb/influxdb_transport.h"
#include "output/influxdb/line_protocol.h"
#include "output/influxdb/write_queue.h"
#include "output/output.h"
#include "output/params.h"
#include "output/sample_buffer.h"
#include "output/send_failure_log.h"

namespace vexa::output {

// Writes every sample as a point to an InfluxDB 1.x server, over HTTP or UDP, every push
// interval. Flushes turn samples into lines and queue them; writer threads send them, so a slow
// or absent server never holds up the run.
class InfluxdbOutput final : public Output {
 public:
  static base::Result<std::shared_ptr<InfluxdbOutput>> create(const Params& params);
  // Same, with the write queue's bounds given (tests).
  static base::Result<std::shared_ptr<InfluxdbOutput>> create(const Params& params, InfluxWriteQueue::Limits limits);
  ~InfluxdbOutput() override;

  void add_metric_samples(const SampleBatch& batch) override { m_buffer.add_metric_samples(batch); }
  std::string description() const override;
  base::Status start() override;
  base::Status stop() override;

  // Points dropped so far because the server could not keep up (or was gone at the end).
  std::size_t dropped_points() const { return m_dropped_points.load(); }

 private:
  InfluxdbOutput(const Params& params, InfluxdbConfig config, InfluxFieldKinds field_kinds, InfluxPrecision precision,
                 InfluxWriteQueue::Limits limits);
  void flush();
  void written(std::chrono::nanoseconds took, std::size_t points, const InfluxWriteResult& failure);
  void dropped(std::size_t points);
  std::unique_ptr<InfluxTransport> make_transport() const;

  Params m_params;
  base::FieldLogger m_logger;
  InfluxdbConfig m_config;
  bool m_udp = false;
  InfluxHttpSettings m_http;
  std::size_t m_payload_size = 512;
  InfluxWriteQueue::Limits m_limits;
  SampleBuffer m_buffer;
  // Only the flush task uses it.
  LinePointWriter m_point_writer;
  SendFailureLog m_failures;
  std::atomic<std::size_t> m_dropped_points{0};
  std::atomic<bool> m_drop_logged{false};
  std::unique_ptr<InfluxWriteQueue> m_queue;
  std::unique_ptr<base::PeriodicTask> m_flush_task;
};

// The "influxdb" entry of the output table.
base::Result<std::shared_ptr<Output>> new_influxdb_output(const Params& params);

}  // namespace vexa::output

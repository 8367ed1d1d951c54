#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/field_logger.h"
#include "base/periodic_task.h"
#include "output/byte_sink.h"
#include "output/output.h"
#include "output/output_table.h"
#include "output/params.h"
#include "output/sample_buffer.h"

namespace vexa::output {

// Writes every sample as JSON lines: a "Metric" line the first time a metric is seen, then one
// "Point" line per sample. The argument is the file name; empty or "-" is standard output, and
// a name ending in ".gz" is written gzip-compressed.
class JsonOutput final : public Output {
 public:
  static constexpr base::Duration k_flush_period = std::chrono::milliseconds(200);

  explicit JsonOutput(Params params);
  ~JsonOutput() override;

  void add_metric_samples(const SampleBatch& batch) override { m_buffer.add_metric_samples(batch); }
  std::string description() const override;
  // Creates the file (standard output needs nothing) and starts flushing.
  base::Status start() override;
  // Flushes what is left and closes the file; the close's error is returned.
  base::Status stop() override;
  void set_thresholds(const ThresholdsByMetric& thresholds) override;

 private:
  void flush();
  // Hands the lines gathered so far to the sink, so a flush never holds more than a piece of them.
  base::Status write_lines();
  void append_metric_line(const metrics::Metric& metric);
  void append_point_line(const std::string& point_prefix, const metrics::Sample& sample);
  // The "tags" value of a tag set, made once per set while the cache has room.
  const std::string& tags_text(metrics::TagSet tags);

  Params m_params;
  std::string m_file_name;
  base::FieldLogger m_logger;
  SampleBuffer m_buffer;
  std::unique_ptr<ByteSink> m_sink;
  std::unique_ptr<base::PeriodicTask> m_flush_task;
  ThresholdsByMetric m_thresholds;
  // The rest is used only by the flush task.
  // Metrics already described, each with the start of its Point lines (up to the time's quote).
  // Metric names are unique in a run, so the metric's address stands for its name.
  std::unordered_map<const metrics::Metric*, std::string> m_point_prefixes;
  // Interned tag sets never change, so their JSON text is kept by identity; the cache starts
  // over when full, so a run with unbounded tag values cannot grow it without limit.
  std::unordered_map<const void*, std::string> m_tag_texts;
  std::string m_tag_text_scratch;
  // Lines not yet handed to the sink, kept to reuse its capacity.
  std::string m_lines;
};

// The "json" entry of the output table.
base::Result<std::shared_ptr<Output>> new_json_output(const Params& params);

}  // namespace vexa::output

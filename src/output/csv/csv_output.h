#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/field_logger.h"
#include "base/periodic_task.h"
#include "output/byte_sink.h"
#include "output/csv/csv_config.h"
#include "output/output.h"
#include "output/params.h"
#include "output/sample_buffer.h"

namespace vexa::output {

// Writes one CSV row per sample: metric name, timestamp, value, one column per enabled system
// tag (except vu and iter), then the remaining tags and the metadata as name=value pairs.
class CsvOutput final : public Output {
 public:
  // Validates the configuration and creates the file.
  static base::Result<std::shared_ptr<CsvOutput>> create(const Params& params);
  ~CsvOutput() override;

  void add_metric_samples(const SampleBatch& batch) override { m_buffer.add_metric_samples(batch); }
  std::string description() const override;
  // Writes the header row and starts flushing every save interval.
  base::Status start() override;
  base::Status stop() override;

  // The header row's fields.
  std::vector<std::string> header() const;

 private:
  CsvOutput(Params params, CsvConfig config, CsvTimeFormat time_format, std::unique_ptr<ByteSink> sink);
  void flush();
  void fill_row(const metrics::Sample& sample);
  bool is_column_or_ignored(std::string_view name) const;
  // Appends the row's fields as one CSV line to m_line.
  void append_row_line(const std::vector<std::string>& row);

  Params m_params;
  base::FieldLogger m_logger;
  SampleBuffer m_buffer;
  std::string m_file_name;
  base::Duration m_save_interval;
  CsvTimeFormat m_time_format;
  // Sorted tag names: those with a column, and the disabled system tags that are written nowhere.
  std::vector<std::string> m_tag_columns;
  std::vector<std::string> m_ignored_tags;
  std::mutex m_write_mutex;
  std::unique_ptr<ByteSink> m_sink;
  std::unique_ptr<base::PeriodicTask> m_flush_task;
  // Reused for every row so that writing does not allocate per sample.
  std::vector<std::string> m_row;
  std::string m_line;
};

// The "csv" entry of the output table.
base::Result<std::shared_ptr<Output>> new_csv_output(const Params& params);

}  // namespace vexa::output

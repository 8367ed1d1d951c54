#include "output/csv/csv_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/message_format.h"
#include "metrics/metric.h"
#include "metrics/system_tag.h"
#include "output/time_text.h"

namespace vexa::output {

namespace {

constexpr std::size_t k_fixed_leading_columns = 3;   // metric_name, timestamp, metric_value
constexpr std::size_t k_fixed_trailing_columns = 2;  // extra_tags, metadata

bool contains_sorted(const std::vector<std::string>& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name, std::less<>());
}

void append_timestamp(std::string& out, metrics::SampleTime time, CsvTimeFormat format) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  switch (format) {
    case CsvTimeFormat::unix_seconds:
      fmt::format_to(std::back_inserter(out), "{}", duration_cast<seconds>(since_epoch).count());
      return;
    case CsvTimeFormat::unix_milli:
      fmt::format_to(std::back_inserter(out), "{}", duration_cast<milliseconds>(since_epoch).count());
      return;
    case CsvTimeFormat::unix_micro:
      fmt::format_to(std::back_inserter(out), "{}", duration_cast<microseconds>(since_epoch).count());
      return;
    case CsvTimeFormat::unix_nano:
      fmt::format_to(std::back_inserter(out), "{}", duration_cast<nanoseconds>(since_epoch).count());
      return;
    case CsvTimeFormat::rfc3339: append_rfc3339(out, time, FractionDigits::none); return;
    case CsvTimeFormat::rfc3339_nano: append_rfc3339(out, time, FractionDigits::up_to_nanoseconds); return;
  }
}

// name=value pairs joined with "&", leaving out the names that have a column or are ignored.
template <typename Pairs, typename Skip>
void append_pairs(std::string& out, const Pairs& pairs, const Skip& skip) {
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (skip(name)) continue;
    if (!first) out.push_back('&');
    first = false;
    out.append(name);
    out.push_back('=');
    out.append(value);
  }
}

}  // namespace

base::Result<std::shared_ptr<CsvOutput>> CsvOutput::create(const Params& params) {
  auto config = consolidate_csv_config(params.json_config, params.environment, params.config_argument);
  if (!config) return std::unexpected(config.error());
  auto time_format = parse_csv_time_format(config->time_format.value());
  if (!time_format) return std::unexpected(time_format.error());
  auto sink = open_output_sink(params, config->file_name.value());
  if (!sink) return std::unexpected(sink.error());
  return std::shared_ptr<CsvOutput>(new CsvOutput(params, *config, *time_format, std::move(*sink)));
}

CsvOutput::CsvOutput(Params params, CsvConfig config, CsvTimeFormat time_format, std::unique_ptr<ByteSink> sink)
    : m_params(std::move(params)),
      m_logger(*m_params.logger, {{"output", std::string("csv")}, {"filename", m_params.config_argument}}),
      m_file_name(config.file_name.value()),
      m_save_interval(config.save_interval.value()),
      m_time_format(time_format),
      m_sink(std::move(sink)) {
  const metrics::SystemTagSet enabled =
      m_params.script_options.system_tags.value_or(metrics::SystemTagSet::default_set());
  for (metrics::SystemTag tag : metrics::all_system_tags()) {
    if (tag == metrics::SystemTag::vu || tag == metrics::SystemTag::iter) continue;
    (enabled.has(tag) ? m_tag_columns : m_ignored_tags).emplace_back(metrics::system_tag_name(tag));
  }
  std::ranges::sort(m_tag_columns);
  std::ranges::sort(m_ignored_tags);
  m_row.resize(k_fixed_leading_columns + m_tag_columns.size() + k_fixed_trailing_columns);
}

CsvOutput::~CsvOutput() { m_flush_task.reset(); }

std::string CsvOutput::description() const {
  if (is_standard_output_name(m_file_name)) return "csv (stdout)";
  return base::format_message("csv (%s)", m_file_name);
}

std::vector<std::string> CsvOutput::header() const {
  std::vector<std::string> header = {"metric_name", "timestamp", "metric_value"};
  header.insert(header.end(), m_tag_columns.begin(), m_tag_columns.end());
  header.emplace_back("extra_tags");
  header.emplace_back("metadata");
  return header;
}

base::Status CsvOutput::start() {
  m_logger.debug("Starting...");
  {
    std::lock_guard lock(m_write_mutex);
    m_line.clear();
    append_row_line(header());
    auto written = m_sink->write(m_line);
    if (written) written = m_sink->flush();
    if (!written) {
      m_logger.error("CSV: Error writing column names to file",
                     {{"filename", m_file_name}, {"error", written.error().message()}});
    }
  }
  auto task = base::PeriodicTask::start(
      "metric flush", m_save_interval, [this](base::Tick) { flush(); }, m_params.make_ticker);
  if (!task) return std::unexpected(task.error());
  m_flush_task = std::move(*task);
  m_logger.debug("Started!");
  return {};
}

base::Status CsvOutput::stop() {
  m_logger.debug("Stopping...");
  if (m_flush_task) m_flush_task->stop();
  base::Status closed;
  {
    std::lock_guard lock(m_write_mutex);
    closed = m_sink->close();
  }
  m_logger.debug("Stopped!");
  return closed;
}

void CsvOutput::flush() {
  const SampleBatch containers = m_buffer.get_buffered_samples();
  if (containers.empty()) return;
  std::lock_guard lock(m_write_mutex);
  for (const auto& container : containers) {
    for (const auto& sample : container->sample_list()) {
      if (sample.metric() == nullptr) continue;
      fill_row(sample);
      m_line.clear();
      append_row_line(m_row);
      if (auto written = m_sink->write(m_line); !written) {
        m_logger.error("CSV: Error writing to file", {{"filename", m_file_name}, {"error", written.error().message()}});
      }
    }
  }
  if (auto flushed = m_sink->flush(); !flushed) {
    m_logger.error("CSV: Error writing to file", {{"filename", m_file_name}, {"error", flushed.error().message()}});
  }
}

bool CsvOutput::is_column_or_ignored(std::string_view name) const {
  return contains_sorted(m_tag_columns, name) || contains_sorted(m_ignored_tags, name);
}

void CsvOutput::fill_row(const metrics::Sample& sample) {
  for (auto& field : m_row) field.clear();
  m_row[0].append(sample.metric()->name());
  append_timestamp(m_row[1], sample.time, m_time_format);
  fmt::format_to(std::back_inserter(m_row[2]), "{:.6f}", sample.value);

  const metrics::TagSet tags = sample.tags();
  const bool has_tags = tags.is_valid();
  for (std::size_t column = 0; column < m_tag_columns.size(); ++column) {
    if (!has_tags) break;
    if (auto value = tags.get(m_tag_columns[column])) m_row[k_fixed_leading_columns + column].append(*value);
  }
  const auto skip = [this](std::string_view name) { return is_column_or_ignored(name); };
  std::string& extra_tags = m_row[m_row.size() - 2];
  if (has_tags) append_pairs(extra_tags, tags, skip);
  if (sample.metadata != nullptr) append_pairs(m_row.back(), *sample.metadata, skip);
}

void CsvOutput::append_row_line(const std::vector<std::string>& row) {
  bool first = true;
  for (const auto& field : row) {
    if (!first) m_line.push_back(',');
    first = false;
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      m_line.append(field);
      continue;
    }
    m_line.push_back('"');
    for (char character : field) {
      if (character == '"') m_line.push_back('"');
      m_line.push_back(character);
    }
    m_line.push_back('"');
  }
  m_line.push_back('\n');
}

base::Result<std::shared_ptr<Output>> new_csv_output(const Params& params) {
  auto made = CsvOutput::create(params);
  if (!made) return std::unexpected(made.error());
  return std::shared_ptr<Output>(std::move(*made));
}

}  // namespace vexa::output

/*
 * Writes samples as JSON text, one object per line, to a file or standard output. Samples collect
 * in a buffer; a periodic task drains it, builds lines in one shared text and hands that to the
 * sink in pieces. A metric is described by its own line before its first point. The shared text
 * and the caches of point prefixes and tag texts have no lock, so flushes must not overlap.
 */
#include "output/json/json_output.h"

#include <cmath>

#include "base/message_format.h"
#include "metrics/metric.h"
#include "output/json/json_text.h"
#include "output/time_text.h"

namespace vexa::output {

// The file name and the logger are built from m_params rather than from the moved-out argument, so
// the class has to declare m_params before them.
JsonOutput::JsonOutput(Params params)
    : m_params(std::move(params)),
      m_file_name(m_params.config_argument),
      m_logger(*m_params.logger, {{"output", std::string("json")}, {"filename", m_file_name}}) {}

JsonOutput::~JsonOutput() {
  // An output destroyed without stop() still joins its flush task; the file is left as it is.
  m_flush_task.reset();
}

std::string JsonOutput::description() const {
  if (is_standard_output_name(m_file_name)) return "json(stdout)";
  return base::format_message("json (%s)", m_file_name);
}

// Thresholds are written in a metric's description line, which appears once, so they must be set
// before that metric's first sample is flushed.
void JsonOutput::set_thresholds(const ThresholdsByMetric& thresholds) { m_thresholds = thresholds; }

// The sink is opened before the task starts because flush() writes to it without a null check. If
// opening fails, no task is started.
base::Status JsonOutput::start() {
  m_logger.debug("Starting...");
  auto sink = open_output_sink(m_params, m_file_name);
  if (!sink) return std::unexpected(sink.error());
  m_sink = std::move(*sink);
  auto task = base::PeriodicTask::start(
      "metric flush", k_flush_period, [this](base::Tick) { flush(); }, m_params.make_ticker);
  if (!task) return std::unexpected(task.error());
  m_flush_task = std::move(*task);
  m_logger.debug("Started!");
  return {};
}

base::Status JsonOutput::stop() {
  m_logger.debug("Stopping...");
  // The task stops before the sink closes, so that no flush writes to a closed sink. Both checks
  // let stop() follow a start() that failed.
  if (m_flush_task) m_flush_task->stop();
  base::Status closed;
  if (m_sink) closed = m_sink->close();
  m_logger.debug("Stopped!");
  return closed;
}

namespace {

// Lines are handed to the sink in pieces of about this size: large enough that the sink sees few
// writes, small enough that a flush of many samples does not build one huge text.
constexpr std::size_t k_write_size = 64 * 1024;
constexpr std::size_t k_max_cached_tag_sets = 10000;

}  // namespace

// The text is cleared whether or not the write succeeded, so a failed piece is not sent again with
// the next one.
base::Status JsonOutput::write_lines() {
  if (m_lines.empty()) return {};
  auto written = m_sink->write(m_lines);
  m_lines.clear();
  return written;
}

// Takes everything out of the buffer first; samples are not put back when a write fails. The first
// failure leaves both loops through the two breaks, drops the lines still unsent and logs one
// error.
void JsonOutput::flush() {
  const auto started = m_params.clock->now();
  const SampleBatch containers = m_buffer.get_buffered_samples();
  m_lines.clear();
  std::int64_t count = 0;
  base::Status written;
  for (const auto& container : containers) {
    for (const auto& sample : container->sample_list()) {
      if (sample.metric() == nullptr) continue;
      // The insertion result tells whether this metric is new. Its description then goes into the
      // same text ahead of the point, and the constant start of its point lines is cached. That
      // prefix ends inside the opened quote of "time", which append_point_line() closes.
      auto [prefix, first] = m_point_prefixes.try_emplace(sample.metric());
      if (first) {
        append_metric_line(*sample.metric());
        prefix->second = R"({"metric":)";
        append_json_string(prefix->second, sample.metric()->name());
        prefix->second += R"(,"type":"Point","data":{"time":")";
      }
      if (!std::isfinite(sample.value)) {
        // JSON has no NaN or infinity; a line with one would break every reader of the file.
        m_logger.error("Sample couldn't be marshalled to JSON",
                       {{"error", base::format_message("unsupported value %v of metric %s", sample.value,
                                                       sample.metric()->name())}});
        continue;
      }
      append_point_line(prefix->second, sample);
      ++count;
      if (m_lines.size() >= k_write_size) {
        written = write_lines();
        if (!written) break;
      }
    }
    if (!written) break;
  }
  // Sends the remainder below the piece size. The sink is flushed just when the buffer held
  // something, so idle periods cause no output work.
  if (written) written = write_lines();
  if (written && !containers.empty()) written = m_sink->flush();
  if (!written) {
    m_lines.clear();
    m_logger.error("Sample couldn't be marshalled to JSON", {{"error", written.error().message()}});
    return;
  }
  if (count > 0) {
    m_logger.debug("Wrote metrics to JSON",
                   {{"t", base::format_duration(m_params.clock->now() - started)}, {"count", count}});
  }
}

// A metric without thresholds gets an empty array, but one without submetrics gets null:
// {"type":"Metric","data":{"name":"reqs", ... "thresholds":[],"submetrics":null},"metric":"reqs"}.
void JsonOutput::append_metric_line(const metrics::Metric& metric) {
  std::string& out = m_lines;
  out += R"({"type":"Metric","data":{"name":)";
  append_json_string(out, metric.name());
  out += R"(,"type":")";
  out += metrics::to_string(metric.type());
  out += R"(","contains":")";
  out += metrics::to_string(metric.contains());
  out += R"(","thresholds":[)";
  if (const auto found = m_thresholds.find(metric.name()); found != m_thresholds.end()) {
    bool first = true;
    for (const auto& threshold : found->second) {
      if (!first) out.push_back(',');
      first = false;
      out += R"({"threshold":)";
      append_json_string(out, threshold.source);
      out += threshold.abort_on_fail ? R"(,"abortOnFail":true)" : R"(,"abortOnFail":false)";
      out += R"(,"delayAbortEval":)";
      if (threshold.abort_grace_period.valid()) {
        append_json_string(out, base::format_duration(threshold.abort_grace_period.value()));
      } else {
        out += "null";
      }
      out.push_back('}');
    }
  }
  out += R"(],"submetrics":)";
  if (metric.submetrics().empty()) {
    out += "null";
  } else {
    out.push_back('[');
    bool first = true;
    for (const auto& submetric : metric.submetrics()) {
      if (!first) out.push_back(',');
      first = false;
      out += base::dump_json(submetric->to_json());
    }
    out.push_back(']');
  }
  out += R"(},"metric":)";
  append_json_string(out, metric.name());
  out += "}\n";
}

namespace {

// Serves both tag sets and metadata, as it needs nothing but a range of key and value pairs.
// Members keep the order of that range, and an empty one gives {}.
template <typename Pairs>
void append_string_object(std::string& out, const Pairs& pairs) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, value);
  }
  out.push_back('}');
}

}  // namespace

// The result refers to the scratch text or to a cache entry, and a later call may overwrite or
// discard either, so the caller must copy it at once.
const std::string& JsonOutput::tags_text(metrics::TagSet tags) {
  std::string& text = m_tag_text_scratch;
  if (!tags.is_valid() || tags.is_empty()) {
    text = "null";
    return text;
  }
  if (const auto found = m_tag_texts.find(tags.identity()); found != m_tag_texts.end()) return found->second;
  text.clear();
  append_string_object(text, tags);
  // Bounds the memory of a run with ever-changing tags: when 10000 texts are held, all are
  // discarded before the next is stored, and tag sets still in use are built again.
  if (m_tag_texts.size() >= k_max_cached_tag_sets) m_tag_texts.clear();
  return m_tag_texts.emplace(tags.identity(), text).first->second;
}

// Unlike tags, which are written as null when there are none, metadata is left out when missing or
// empty. The two closing braces end "data" and the line's object, as in
// {"metric":"reqs","type":"Point","data":{"time":"...","value":1,"tags":null}}.
void JsonOutput::append_point_line(const std::string& point_prefix, const metrics::Sample& sample) {
  std::string& out = m_lines;
  out += point_prefix;
  append_rfc3339(out, sample.time, FractionDigits::up_to_nanoseconds);
  out += R"(","value":)";
  append_json_number(out, sample.value);
  out += R"(,"tags":)";
  out += tags_text(sample.tags());
  if (sample.metadata != nullptr && !sample.metadata->empty()) {
    out += R"(,"metadata":)";
    append_string_object(out, *sample.metadata);
  }
  out += "}}\n";
}

// Opens nothing, so a bad file name shows up as an error from start() and not here.
base::Result<std::shared_ptr<Output>> new_json_output(const Params& params) {
  return std::make_shared<JsonOutput>(params);
}

}  // namespace vexa::output

/*
 * Turns metric sinks into the named numbers of the end-of-test summary and decides under which
 * category a metric is listed. compute_metric_values reads a sink according to the metric's type,
 * with run_seconds giving the divisor for a counter's rate and the caller's resolvers giving the
 * columns of a trend. metric_category looks only at the name and the mode, through prefix tests
 * whose order matters, and threshold_percentile parses a threshold's source text by hand. Nothing
 * here keeps state between calls.
 */
#include "output/summary/metric_values.h"

#include <array>
#include <charconv>
#include <cmath>

#include "config/options.h"
#include "metrics/metric.h"

namespace vexa::output::summary {

namespace {

// Matching by prefix lets one entry cover longer names too: "vus" also matches "vus_max", and
// "http_req_duration" also matches "http_req_duration{status:200}".
bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view k_space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(k_space);
  // Empty or all-blank text must return here, because substr() throws when its start is npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(k_space);
  return text.substr(first, last - first + 1);
}

}  // namespace

MetricInfo MetricInfo::of(const metrics::Metric& metric) {
  return MetricInfo{metric.name(), metric.type(), metric.contains()};
}

std::string_view category_key(MetricCategory category) {
  switch (category) {
    case MetricCategory::http: return "http";
    case MetricCategory::execution: return "execution";
    case MetricCategory::network: return "network";
    case MetricCategory::browser: return "browser";
    case MetricCategory::web_vitals: return "web_vitals";
    case MetricCategory::grpc: return "grpc";
    case MetricCategory::websocket: return "websocket";
    case MetricCategory::custom: return "custom";
  }
  // Reached only for a number outside the enumerators; such a category falls back to the custom
  // one.
  return "custom";
}

std::vector<std::string> summary_trend_stats(const config::Options& options) {
  // A list that is set but empty is returned as it is, without the defaults.
  if (options.summary_trend_stats) return *options.summary_trend_stats;
  return {"avg", "min", "med", "max", "p(90)", "p(95)"};
}

double run_seconds(base::Duration test_run_duration) {
  // The double-based duration keeps the fraction, so 1500 ms gives 1.5.
  return std::chrono::duration<double>(test_run_duration).count();
}

// The casts below are unchecked, so the type must be the one the sink was created for.
MetricValues compute_metric_values(metrics::Sink& sink, metrics::MetricType type, base::Duration test_run_duration,
                                   const metrics::TrendColumnResolvers& trend_columns) {
  MetricValues values;
  switch (type) {
    case metrics::MetricType::counter: {
      const auto& counter = static_cast<const metrics::CounterSink&>(sink);
      const double seconds = run_seconds(test_run_duration);
      values["count"] = counter.value;
      // A count of 300 over 60 seconds gives 5; a run of no length gives 0 instead of a division
      // by zero.
      values["rate"] = seconds == 0 ? 0 : counter.value / seconds;
      break;
    }
    case metrics::MetricType::gauge: {
      const auto& gauge = static_cast<const metrics::GaugeSink&>(sink);
      values["value"] = gauge.value;
      values["min"] = gauge.min;
      values["max"] = gauge.max;
      break;
    }
    case metrics::MetricType::rate: {
      const auto& rate = static_cast<const metrics::RateSink&>(sink);
      // With 9 trues of 10 the rate is 0.9, passes 9 and fails 1; a rate without samples gives 0.
      values["rate"] = rate.total <= 0 ? 0 : static_cast<double>(rate.trues) / static_cast<double>(rate.total);
      values["passes"] = static_cast<double>(rate.trues);
      values["fails"] = static_cast<double>(rate.total - rate.trues);
      break;
    }
    case metrics::MetricType::trend: {
      auto& trend = static_cast<metrics::TrendSink&>(sink);
      for (const auto& [name, resolve] : trend_columns) values[name] = resolve(trend);
      break;
    }
  }
  return values;
}

std::optional<MetricCategory> metric_category(std::string_view name, SummaryMode mode) {
  // Checks get a block of their own from GroupFiller, and group_duration is left out in every
  // mode.
  if (starts_with_any(name, {"checks", "group_duration"})) return std::nullopt;
  // Has to come before the general HTTP test, which lists the same timings and would accept them;
  // in full mode they fall through to it.
  if (mode != SummaryMode::full &&
      starts_with_any(name, {"http_req_blocked", "http_req_connecting", "http_req_receiving", "http_req_sending",
                             "http_req_tls_handshaking", "http_req_waiting"})) {
    return std::nullopt;
  }
  if (starts_with_any(name,
                      {"http_reqs", "http_req_failed", "http_req_duration", "http_req_blocked", "http_req_connecting",
                       "http_req_tls_handshaking", "http_req_sending", "http_req_waiting", "http_req_receiving"})) {
    return MetricCategory::http;
  }
  if (starts_with_any(name, {"vus", "vus_max", "iterations", "iteration_duration", "dropped_iterations"})) {
    return MetricCategory::execution;
  }
  if (starts_with_any(name, {"data_sent", "data_received"})) return MetricCategory::network;
  // Tested before "browser_", which is a prefix of this one and would claim the web vitals.
  if (name.starts_with("browser_web_vital_")) return MetricCategory::web_vitals;
  if (name.starts_with("browser_")) return MetricCategory::browser;
  if (name.starts_with("grpc_")) return MetricCategory::grpc;
  if (name.starts_with("ws_")) return MetricCategory::websocket;
  return MetricCategory::custom;
}

// " p(95) <300" gives the name "p(95)" and the fraction 0.95, while "avg<200", "p(.5)<1" and
// "p(95)" without an operator give nothing.
std::optional<ThresholdPercentile> threshold_percentile(std::string_view source) {
  // ^p\((\d+(?:\.\d+)?)\)\s*([<>=]) on the trimmed source.
  std::string_view text = trim_space(source);
  if (!text.starts_with("p(")) return std::nullopt;
  std::size_t position = 2;
  const std::size_t digits_start = position;
  // Moves position past a run of digits and tells whether there was at least one, so "p()" and
  // "p(99.)" are refused.
  auto digits = [&] {
    const std::size_t begin = position;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') ++position;
    return position > begin;
  };
  if (!digits()) return std::nullopt;
  if (position < text.size() && text[position] == '.') {
    ++position;
    if (!digits()) return std::nullopt;
  }
  const std::string_view number = text.substr(digits_start, position - digits_start);
  if (position >= text.size() || text[position] != ')') return std::nullopt;
  ++position;
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t' || text[position] == '\n' ||
                                    text[position] == '\r' || text[position] == '\v' || text[position] == '\f')) {
    ++position;
  }
  // One operator character is enough, so "<=" and "==" pass as well; the limit after it is not
  // examined.
  if (position >= text.size() || (text[position] != '<' && text[position] != '>' && text[position] != '=')) {
    return std::nullopt;
  }
  double percent = 0;
  // from_chars ignores the locale, so the decimal separator is a point everywhere.
  std::from_chars(number.data(), number.data() + number.size(), percent);
  // The name reuses the digits as written, so "p(99.90)" is not shortened to "p(99.9)".
  return ThresholdPercentile{"p(" + std::string(number) + ")", percent / 100};
}

}  // namespace vexa::output::summary

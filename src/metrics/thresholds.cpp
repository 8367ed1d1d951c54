/*
 * Reads threshold conditions from JSON, parses and checks them, and compares them with a metric's
 * aggregates. load_thresholds drives loading: from_json for each key, then parse and validate
 * unless the mode is skip. For an evaluation, both run overloads parse what is still unparsed,
 * turn the sink or snapshot into a map of named values and pass it to apply, which looks up each
 * threshold's sink_key there. apply also stores the map, the verdicts and the abort decision,
 * which later evaluations do not clear.
 */
#include "metrics/thresholds.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/json.h"
#include "base/message_format.h"
#include "metrics/metric.h"
#include "metrics/metric_name.h"
#include "metrics/registry.h"

namespace vexa::metrics {
namespace {

// The local static is built on the first call and lives on, so the returned reference stays valid
// for both messages in validate that use it.
const base::Error& invalid_threshold() {
  static const base::Error k_invalid_threshold("invalid threshold");
  return k_invalid_threshold;
}

base::Error bad_config(std::string message) {
  return base::Error(std::move(message)).with_exit_code_if_none(base::ExitCode::bad_config);
}

// The spans point into static arrays and so outlive the call. A type outside the four cases gets
// an empty span, which makes validate refuse every method.
std::span<const std::string_view> allowed_methods(MetricType type) {
  static constexpr std::array<std::string_view, 2> k_counter{"count", "rate"};
  static constexpr std::array<std::string_view, 1> k_gauge{"value"};
  static constexpr std::array<std::string_view, 5> k_trend{"avg", "min", "max", "med", "p"};
  static constexpr std::array<std::string_view, 1> k_rate{"rate"};
  switch (type) {
    case MetricType::counter: return k_counter;
    case MetricType::gauge: return k_gauge;
    case MetricType::trend: return k_trend;
    case MetricType::rate: return k_rate;
  }
  return {};
}

std::string join(std::span<const std::string_view> texts) {
  std::string joined;
  for (std::string_view text : texts) {
    if (!joined.empty()) joined += ", ";
    joined += text;
  }
  return joined;
}

// A bare text sets only the source, and an object may leave out any of its fields. A missing or
// null "threshold" leaves the source empty instead of failing here, so that text is first judged
// when it is parsed.
base::Result<Threshold> threshold_from_json(const nlohmann::json& item) {
  Threshold threshold;
  if (item.is_string()) {
    threshold.source = item.get<std::string>();
    return threshold;
  }
  if (!item.is_object()) {
    return base::fail(base::format_message(
        "a threshold must be an expression text or an object with \"threshold\", \"abortOnFail\" and "
        "\"delayAbortEval\", not %s",
        base::dump_json(item)));
  }
  if (auto found = item.find("threshold"); found != item.end() && !found->is_null()) {
    if (!found->is_string()) return base::fail("a threshold's \"threshold\" must be an expression text");
    threshold.source = found->get<std::string>();
  }
  if (auto found = item.find("abortOnFail"); found != item.end()) {
    auto abort_on_fail = base::nullable_from_json<bool>(*found);
    if (!abort_on_fail) return base::fail(base::Error::wrap(abort_on_fail.error(), "invalid \"abortOnFail\""));
    threshold.abort_on_fail = abort_on_fail->value();
  }
  if (auto found = item.find("delayAbortEval"); found != item.end()) {
    auto delay = base::nullable_from_json<base::Duration>(*found);
    if (!delay) return base::fail(base::Error::wrap(delay.error(), "invalid \"delayAbortEval\""));
    threshold.abort_grace_period = *delay;
  }
  return threshold;
}

// Min, max, average, median and every percentile a threshold asks for.
template <typename Trend>
SinkValues trend_values(Trend& trend, const std::vector<Threshold>& thresholds) {
  SinkValues values{{"min", trend.min()}, {"max", trend.max()}, {"avg", trend.avg()}, {"med", trend.percentile(0.5)}};
  for (const Threshold& threshold : thresholds) {
    if (!threshold.parsed || threshold.parsed->aggregation_method != "p") continue;
    const double percentile = threshold.parsed->aggregation_value.value();
    // p(95) holds 95 and asks the trend for 0.95. The result must be stored under sink_key,
    // because apply searches by that same key; a second p(95) threshold adds no new entry.
    values.emplace(threshold.parsed->sink_key(), trend.percentile(percentile / 100));
  }
  return values;
}

}  // namespace

Thresholds::Thresholds(std::vector<std::string> sources) {
  m_thresholds.reserve(sources.size());
  for (auto& source : sources) {
    Threshold threshold;
    threshold.source = std::move(source);
    m_thresholds.push_back(std::move(threshold));
  }
}

base::Result<Thresholds> Thresholds::from_json(const nlohmann::json& json) {
  if (!json.is_array()) {
    return base::fail(
        bad_config(base::format_message("thresholds must be a list of expressions, not %s", base::dump_json(json))));
  }
  Thresholds thresholds;
  for (const auto& item : json) {
    auto threshold = threshold_from_json(item);
    // One bad item discards the whole list, so the caller gets either all thresholds or an error.
    if (!threshold) return base::fail(std::move(threshold.error()).with_exit_code_if_none(base::ExitCode::bad_config));
    thresholds.m_thresholds.push_back(std::move(*threshold));
  }
  return thresholds;
}

nlohmann::ordered_json Thresholds::to_json() const {
  auto list = nlohmann::ordered_json::array();
  for (const Threshold& threshold : m_thresholds) {
    // A delay on a threshold that does not abort is left out of the output. apply reads the delay
    // only when abort_on_fail is set, so this does not change a verdict.
    if (!threshold.abort_on_fail) {
      list.push_back(threshold.source);
      continue;
    }
    nlohmann::ordered_json item;
    item["threshold"] = threshold.source;
    item["abortOnFail"] = true;
    item["delayAbortEval"] = threshold.abort_grace_period;
    list.push_back(std::move(item));
  }
  return list;
}

std::string Thresholds::to_json_text() const { return base::dump_json(to_json()); }

// Entries that are already parsed are skipped, so run can call this before each evaluation without
// repeating the work. After a failure the earlier entries stay parsed and the later ones
// untouched.
base::Status Thresholds::parse() {
  for (Threshold& threshold : m_thresholds) {
    if (threshold.parsed) continue;
    auto parsed = parse_threshold_expression(threshold.source);
    if (!parsed) return base::fail(std::move(parsed.error()).with_exit_code_if_none(base::ExitCode::bad_config));
    threshold.parsed = std::move(*parsed);
  }
  return {};
}

base::Status Thresholds::validate(std::string_view key, const Registry& registry) {
  auto name = parse_metric_name(key);
  if (!name) {
    return base::fail(
        bad_config(base::format_message("unable to validate threshold expressions; reason: %w", name.error())));
  }
  const Metric* metric = registry.get(name->name);
  if (metric == nullptr) {
    return base::fail(bad_config(base::format_message("%w defined on %s; reason: no metric name %q found",
                                                      invalid_threshold(), key, name->name)));
  }
  const auto allowed = allowed_methods(metric->type());
  for (Threshold& threshold : m_thresholds) {
    // After load_thresholds the expression is already parsed. This branch serves a direct call
    // and, unlike parse, adds the source and the key to the error.
    if (!threshold.parsed) {
      auto parsed = parse_threshold_expression(threshold.source);
      if (!parsed) {
        return base::fail(bad_config(
            base::format_message("unable to validate threshold %q on metric %s; reason: parsing threshold failed %w",
                                 threshold.source, key, parsed.error())));
      }
      threshold.parsed = std::move(*parsed);
    }
    const std::string& method = threshold.parsed->aggregation_method;
    // An expression can parse and still not suit the metric: p(95)<500 is accepted on a trend but
    // refused on a counter, which allows only count and rate.
    if (std::find(allowed.begin(), allowed.end(), method) == allowed.end()) {
      return base::fail(bad_config(base::format_message(
          "%w %q applied on metric %s; reason: unsupported aggregation method %s on metric of type %s. "
          "supported aggregation methods for this metric are: %s",
          invalid_threshold(), threshold.source, key, method, to_string(metric->type()), join(allowed))));
    }
  }
  return {};
}

base::Result<bool> Thresholds::run(Sink& sink, base::Duration test_run_duration) {
  // Parsing must come first: trend_values passes over unparsed thresholds, and apply dereferences
  // parsed without a check.
  if (auto parsed = parse(); !parsed) return std::unexpected(std::move(parsed.error()));
  // The names used below must match the sink_key of the methods in allowed_methods. A value stored
  // under another name would not be found by apply, and its threshold would count as passed.
  SinkValues computed;
  if (auto* counter = dynamic_cast<CounterSink*>(&sink)) {
    // The sink's own rate, which is 0 rather than a division by zero for a run of no length.
    computed = {{"count", counter->value}, {"rate", counter->rate(test_run_duration)}};
  } else if (auto* gauge = dynamic_cast<GaugeSink*>(&sink)) {
    computed = {{"value", gauge->value}};
  } else if (auto* rate = dynamic_cast<RateSink*>(&sink)) {
    if (rate->total > 0) computed = {{"rate", rate->rate()}};
  } else if (auto* trend = dynamic_cast<TrendSink*>(&sink)) {
    computed = trend_values(*trend, m_thresholds);
  } else {
    return base::fail("unable to run Thresholds; reason: unknown sink type");
  }
  return apply(std::move(computed), test_run_duration);
}

base::Result<bool> Thresholds::run(const TrendSnapshot& trend, base::Duration test_run_duration) {
  if (auto parsed = parse(); !parsed) return std::unexpected(std::move(parsed.error()));
  return apply(trend_values(trend, m_thresholds), test_run_duration);
}

bool Thresholds::apply(SinkValues computed, base::Duration test_run_duration) {
  m_computed = std::move(computed);
  bool all_passed = true;
  for (Threshold& threshold : m_thresholds) {
    const auto found = m_computed.find(threshold.parsed->sink_key());
    // No value yet (a rate without samples) is no evidence of failure.
    if (found == m_computed.end()) {
      // This also clears a failure left by an earlier evaluation.
      threshold.last_failed = false;
      continue;
    }
    const bool passed = threshold.parsed->holds(found->second);
    threshold.last_failed = !passed;
    if (passed) continue;
    // The loop goes on after a failure so that every threshold gets a fresh last_failed.
    all_passed = false;
    if (!m_abort && threshold.abort_on_fail) {
      // Without a grace period the first failure aborts. With one the comparison is strict: for a
      // period of 10s, a failure at 10s lets the test continue and one at 11s stops it. While
      // m_abort is still false, the next evaluation decides again.
      m_abort = !threshold.abort_grace_period.valid() || threshold.abort_grace_period.value() < test_run_duration;
    }
  }
  return all_passed;
}

base::Result<std::map<std::string, Thresholds>> thresholds_from_option(
    const std::map<std::string, nlohmann::json>& option) {
  std::map<std::string, Thresholds> read;
  for (const auto& [key, json] : option) {
    auto thresholds = Thresholds::from_json(json);
    if (!thresholds) {
      return base::fail(base::Error::wrap(thresholds.error(), base::format_message("invalid thresholds for %q", key)));
    }
    read.emplace(key, std::move(*thresholds));
  }
  return read;
}

base::Result<std::map<std::string, Thresholds>> load_thresholds(const std::map<std::string, nlohmann::json>& option,
                                                                const Registry& registry, ThresholdsMode mode) {
  auto read = thresholds_from_option(option);
  // A failed read also leaves here, before the loop would dereference it.
  if (!read || mode == ThresholdsMode::skip) return read;
  for (auto& [key, thresholds] : *read) {
    // Parsing the whole entry before validating it means a syntax error is reported by parse, even
    // when the key names an unknown metric.
    if (auto parsed = thresholds.parse(); !parsed) return std::unexpected(std::move(parsed.error()));
    if (auto valid = thresholds.validate(key, registry); !valid) return std::unexpected(std::move(valid.error()));
  }
  return read;
}

}  // namespace vexa::metrics

/*
 * Aggregates metric samples into one sink per metric and per tag-value submetric, and turns those
 * sinks into JSON. Samples enter through add; the first sample of a metric resolves its entry by
 * name, and later ones reuse cached pointers. Those raw pointers stay good because std::map never
 * moves its nodes when others are inserted or erased. The value lists carry no names: they match
 * the metrics by sorted position only. Nothing here locks, so calls on one meter must not overlap.
 */
#include "dashboard/meter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/message_format.h"
#include "metrics/metric.h"

namespace vexa::dashboard {

namespace {

// Built-in metric names, sorted for lookup; any other base name is a custom metric.
constexpr std::array<std::string_view, 39> k_builtin_names = [] {
  // Sorting at compile time lets the list stay grouped by topic. The array size must follow the
  // list: too small does not compile, too large adds empty names.
  std::array<std::string_view, 39> names = {
      "time",
      "vus",
      "vus_max",
      "iterations",
      "iteration_duration",
      "dropped_iterations",
      "checks",
      "group_duration",
      "http_reqs",
      "http_req_failed",
      "http_req_duration",
      "http_req_blocked",
      "http_req_connecting",
      "http_req_tls_handshaking",
      "http_req_sending",
      "http_req_waiting",
      "http_req_receiving",
      "ws_sessions",
      "ws_msgs_sent",
      "ws_msgs_received",
      "ws_ping",
      "ws_session_duration",
      "ws_connecting",
      "grpc_req_duration",
      "data_sent",
      "data_received",
      "browser_web_vital_fid",
      "browser_web_vital_ttfb",
      "browser_web_vital_lcp",
      "browser_web_vital_cls",
      "browser_web_vital_inp",
      "browser_web_vital_fcp",
      "browser_data_sent",
      "browser_data_received",
      "browser_http_req_duration",
      "browser_http_req_failed",
      "grpc_streams",
      "grpc_streams_msgs_received",
      "grpc_streams_msgs_sent",
  };
  std::ranges::sort(names);
  return names;
}();

bool is_custom_name(std::string_view name) {
  // A name like "http_reqs{status:200}" is looked up as "http_reqs"; without a brace, find returns
  // npos and substr keeps the whole name.
  const auto brace = name.find('{');
  return !std::ranges::binary_search(k_builtin_names, name.substr(0, brace));
}

std::int64_t wall_milliseconds(WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A JSON number: whole values as integers, so 3 is sent as 3 and not 3.0.
nlohmann::json number(double value) {
  const double cut = truncated_value(value);
  // The bound is 2^53, up to which a double holds every whole number exactly. The finite test
  // comes first because casting NaN or infinity to an integer is undefined. The cut value is
  // tested, so 12345.6 becomes 12345 and goes out as an integer.
  if (std::isfinite(cut) && cut == std::trunc(cut) && std::fabs(cut) < 9.007199254740992e15) {
    return static_cast<std::int64_t>(cut);
  }
  return cut;
}

nlohmann::json values_of(metrics::Sink& sink, metrics::MetricType type, base::Duration window) {
  nlohmann::json list = nlohmann::json::array();
  // The empty list still takes a place in the output, which keeps later metrics at their
  // positions.
  if (sink.is_empty()) return list;
  switch (type) {
    case metrics::MetricType::counter: {
      auto& counter = static_cast<metrics::CounterSink&>(sink);
      list.push_back(number(counter.value));
      list.push_back(number(counter.rate(window)));
      break;
    }
    case metrics::MetricType::gauge: list.push_back(number(static_cast<metrics::GaugeSink&>(sink).value)); break;
    case metrics::MetricType::rate: list.push_back(number(static_cast<metrics::RateSink&>(sink).rate())); break;
    case metrics::MetricType::trend: {
      auto& trend = static_cast<metrics::TrendSink&>(sink);
      for (double value : {trend.avg(), trend.max(), trend.percentile(0.5), trend.min(), trend.percentile(0.9),
                           trend.percentile(0.95), trend.percentile(0.99)}) {
        list.push_back(number(value));
      }
      break;
    }
  }
  return list;
}

std::unique_ptr<metrics::Sink> new_sink(metrics::MetricType type) {
  if (type == metrics::MetricType::trend) return std::make_unique<metrics::TrendSink>(Meter::k_exact_trend_values);
  return metrics::make_sink(type);
}

}  // namespace

double truncated_value(double value) {
  // NaN, infinities and whole numbers have no decimals to cut. Negative values fail every
  // comparison below and keep up to 5 decimals.
  if (!std::isfinite(value) || value == std::trunc(value)) return value;
  int decimals = 5;
  if (value > 10000) {
    decimals = 0;
  } else if (value > 1000) {
    decimals = 1;
  } else if (value > 100) {
    decimals = 2;
  } else if (value > 10) {
    decimals = 3;
  } else if (value > 1) {
    decimals = 4;
  }
  // Cut in the decimal text, where 0.29 is 0.29: scaling the binary value would make it 0.28999.
  std::array<char, 64> text{};
  // Fixed format gives the shortest digits that read back as the same value, without an exponent,
  // so cutting characters after the point is enough.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  std::string_view digits(text.data(), written.ptr - text.data());
  if (const auto point = digits.find('.'); point != std::string_view::npos) {
    // For 1234.5678 the point is at 4 and one decimal is kept, so 6 characters remain: "1234.5".
    // With no decimals the point goes too. The min covers short texts such as "0.29".
    digits = digits.substr(0, decimals == 0 ? point : std::min(digits.size(), point + 1 + decimals));
  }
  double cut = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), cut);
  return cut;
}

Meter::Meter(base::Duration period, WallTime start, std::vector<std::string> tags,
             std::shared_ptr<const ThresholdSources> thresholds)
    : m_period(period), m_start(start), m_tags(std::move(tags)), m_thresholds(std::move(thresholds)) {
  (void)find_or_add("time", metrics::MetricType::gauge, metrics::ValueType::time, false);
  // Gives the "time" gauge a value before the first add.
  metrics::Sample now;
  now.value = static_cast<double>(wall_milliseconds(start));
  m_entries.at("time").sink->add(now);
}

Meter Meter::empty_copy(base::Duration period, WallTime start) const {
  // The constructor has already made "time" in the copy. The resolve cache is not carried over,
  // since its pointers lead to this meter's entries.
  Meter copy(period, start, m_tags, m_thresholds);
  for (const auto& [name, entry] : m_entries) {
    if (name != "time") (void)copy.find_or_add(name, entry.type, entry.contains, entry.custom);
  }
  return copy;
}

base::Result<Meter::Entry*> Meter::find_or_add(const std::string& name, metrics::MetricType type,
                                               metrics::ValueType contains, bool custom) {
  // One lookup serves both cases; a new entry has no sink until it is filled in below.
  auto [found, added] = m_entries.try_emplace(name);
  Entry& entry = found->second;
  if (!added) {
    // values_of casts the sink by the entry's type, so one name must never stand for two types.
    if (entry.type != type || entry.contains != contains) {
      return base::fail(base::format_message("metric %q already exists but with a different type or value type", name));
    }
    return &entry;
  }
  entry.type = type;
  entry.contains = contains;
  entry.custom = custom;
  entry.sink = new_sink(type);
  if (m_thresholds) {
    if (const auto sources = m_thresholds->find(name); sources != m_thresholds->end()) {
      // Each meter parses thresholds of its own, because a run leaves its result in them; only the
      // source expressions are shared.
      auto thresholds = std::make_unique<metrics::Thresholds>(sources->second);
      if (auto parsed = thresholds->parse(); !parsed) {
        // Without the erase, a later call would find the entry and return it as good, without its
        // thresholds.
        m_entries.erase(found);
        return base::fail(parsed.error());
      }
      entry.thresholds = std::move(thresholds);
    }
  }
  return &entry;
}

base::Status Meter::add_sample(const metrics::Sample& sample) {
  const metrics::Metric* metric = sample.metric();
  if (metric == nullptr) return {};
  // Keyed by the metric's address, so the name lookup and the custom check happen only for its
  // first sample.
  auto [cached, first] = m_resolved.try_emplace(metric);
  Resolved& resolved = cached->second;
  if (first) {
    auto entry = find_or_add(metric->name(), metric->type(), metric->contains(), is_custom_name(metric->name()));
    if (!entry) {
      // Otherwise the next sample of this metric would find a cached null entry and dereference
      // it.
      m_resolved.erase(cached);
      return base::fail(entry.error());
    }
    resolved.entry = *entry;
    resolved.name = metric->name();
  }
  resolved.entry->sink->add(sample);
  if (m_tags.empty() || !sample.tags().is_valid()) return {};
  // Tag sets without any of the configured tags are cached too, as an empty list, so their tags
  // are not searched again.
  auto [tagged, new_tag_set] = resolved.by_tag_set.try_emplace(sample.tags().identity());
  if (new_tag_set) {
    for (const std::string& tag : m_tags) {
      const auto value = sample.tags().get(tag);
      if (!value || value->empty()) continue;
      // With tag "group" and value "a", the key is "group:a" and the entry of http_reqs is
      // "http_reqs{group:a}". Tag sets that differ only in other tags share that entry.
      m_scratch.assign(tag).append(":").append(*value);
      auto found = resolved.submetrics.find(m_scratch);
      if (found == resolved.submetrics.end()) {
        auto entry = find_or_add(resolved.name + "{" + m_scratch + "}", resolved.entry->type, resolved.entry->contains,
                                 resolved.entry->custom);
        if (!entry) {
          // Drops the partly filled list, so that the next sample with this tag set tries again
          // instead of feeding only some submetrics.
          resolved.by_tag_set.erase(tagged);
          return base::fail(entry.error());
        }
        found = resolved.submetrics.emplace(m_scratch, *entry).first;
      }
      tagged->second.push_back(found->second);
    }
  }
  for (Entry* submetric : tagged->second) submetric->sink->add(sample);
  // Must come after the loop, since clearing destroys the list that `tagged` points to. The
  // submetrics map stays, so refilling the cache finds the existing entries.
  if (resolved.by_tag_set.size() > k_max_cached_tag_sets) resolved.by_tag_set.clear();
  return {};
}

base::Status Meter::add(const output::SampleBatch& containers, WallTime now) {
  for (const auto& container : containers) {
    for (const auto& sample : container->sample_list()) {
      // The first failure ends the batch: samples already added stay counted, the rest are dropped
      // and "time" is not updated.
      if (auto added = add_sample(sample); !added) return added;
    }
  }
  metrics::Sample time;
  time.value = static_cast<double>(wall_milliseconds(now));
  m_entries.at("time").sink->add(time);
  return {};
}

base::Duration Meter::window(WallTime now) const {
  // With a zero period and a start 30 s ago, counter rates are taken over 30 s.
  if (m_period > base::Duration::zero()) return m_period;
  return std::chrono::duration_cast<base::Duration>(now - m_start);
}

nlohmann::json Meter::data(WallTime now) {
  nlohmann::json lists = nlohmann::json::array();
  const base::Duration span = window(now);
  for (auto& [name, entry] : m_entries) lists.push_back(values_of(*entry.sink, entry.type, span));
  return lists;
}

nlohmann::json Meter::take_new_names(std::set<std::string>& announced) const {
  nlohmann::json names = nlohmann::json::object();
  for (const auto& [name, entry] : m_entries) {
    // The caller owns the set, so passing the same one to several meters announces a name once.
    if (!announced.insert(name).second) continue;
    nlohmann::json metric = {{"type", metrics::to_string(entry.type)}};
    if (entry.contains != metrics::ValueType::default_) metric["contains"] = metrics::to_string(entry.contains);
    if (entry.thresholds &&
        std::ranges::any_of(entry.thresholds->list(), [](const auto& t) { return t.last_failed; })) {
      // Reflects the last failed_thresholds run on this meter; nothing is evaluated here.
      metric["tainted"] = true;
    }
    if (entry.custom) metric["custom"] = true;
    names[name] = std::move(metric);
  }
  return names;
}

nlohmann::json Meter::failed_thresholds(WallTime now) {
  nlohmann::json failed = nlohmann::json::object();
  // Spans the time since start even when the meter has a period, unlike window.
  const auto span = std::chrono::duration_cast<base::Duration>(now - m_start);
  for (auto& [name, entry] : m_entries) {
    if (!entry.thresholds || entry.sink->is_empty()) continue;
    auto passed = entry.thresholds->run(*entry.sink, span);
    if (!passed || *passed) continue;
    nlohmann::json expressions = nlohmann::json::array();
    for (const auto& threshold : entry.thresholds->list()) {
      if (threshold.last_failed) expressions.push_back(threshold.source);
    }
    failed[name] = std::move(expressions);
  }
  return failed;
}

}  // namespace vexa::dashboard

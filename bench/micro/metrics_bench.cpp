// Hot paths of the metrics model: making samples from interned tag sets and feeding sinks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "metrics/sink.h"
#include "metrics/tags_and_meta.h"

namespace {

using vexa::metrics::BuiltinMetrics;
using vexa::metrics::Registry;
using vexa::metrics::Sample;
using vexa::metrics::SampleTime;
using vexa::metrics::TagSet;
using vexa::metrics::TimeSeries;

const SampleTime k_time{std::chrono::seconds(1700000000)};

// Adding one sample to a trend sink (the append; sorting waits for a percentile read), with sinks of up
// to 64 Ki values (cache-resident) and 16 Mi values (growth and page faults included).
void trend_sink_add(benchmark::State& state) {
  Registry registry;
  const BuiltinMetrics builtin = vexa::metrics::register_builtin_metrics(registry);
  const Sample sample(TimeSeries{builtin.http_req_duration, registry.root_tag_set()}, k_time, 12.5);
  auto sink = std::make_unique<vexa::metrics::TrendSink>();
  std::size_t added = 0;
  for (auto _ : state) {
    sink->add(sample);
    // Bound the memory: start again from an empty sink every so many values, outside the timing.
    if (++added == static_cast<std::size_t>(state.range(0))) {
      state.PauseTiming();
      sink = std::make_unique<vexa::metrics::TrendSink>();
      added = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(trend_sink_add)->Arg(1 << 16)->Arg(1 << 24);

// Reading p(95) of a trend with one new value since the last read: the cost of keeping it sorted.
void trend_sink_percentile_after_add(benchmark::State& state) {
  vexa::metrics::TrendSink sink;
  for (int index = 0; index < state.range(0); ++index) sink.add_value(static_cast<double>((index * 7919) % 1000));
  double value = 0;
  for (auto _ : state) {
    sink.add_value(value);
    value += 1;
    benchmark::DoNotOptimize(sink.percentile(0.95));
  }
}
BENCHMARK(trend_sink_percentile_after_add)->Arg(1000)->Arg(100000);

// Building a sample whose four tags were seen before: four interned lookups and the record.
void build_sample_with_known_tags(benchmark::State& state) {
  Registry registry;
  const BuiltinMetrics builtin = vexa::metrics::register_builtin_metrics(registry);
  const TagSet root = registry.root_tag_set();
  // Plenty of other series in the trie, so lookups do not hit a near-empty table.
  for (int index = 0; index < 1000; ++index) {
    (void)root.with("url", "http://127.0.0.1/" + std::to_string(index)).with("method", "GET").with("status", "200");
  }
  const std::string url = "http://127.0.0.1/500";
  double value = 0;
  for (auto _ : state) {
    const TagSet tags = root.with("proto", "HTTP/1.1").with("method", "GET").with("url", url).with("status", "200");
    Sample sample(TimeSeries{builtin.http_req_duration, tags}, k_time, value);
    benchmark::DoNotOptimize(sample);
    value += 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(build_sample_with_known_tags);

// The same from a VU's working tags: set one tag that changes per request, make a sample with shared metadata.
void build_sample_from_tags_and_meta(benchmark::State& state) {
  Registry registry;
  const BuiltinMetrics builtin = vexa::metrics::register_builtin_metrics(registry);
  vexa::metrics::TagsAndMeta working{registry.root_tag_set().with("scenario", "default").with("group", ""), nullptr};
  working.set_metadata("vu", "1");
  const char* statuses[] = {"200", "404"};
  std::size_t request = 0;
  for (auto _ : state) {
    working.set_tag("status", statuses[++request & 1]);
    Sample sample(TimeSeries{builtin.http_reqs, working.tags}, k_time, 1, working.shared_metadata());
    benchmark::DoNotOptimize(sample);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(build_sample_from_tags_and_meta);

// Adding a tag pair never seen before, from a small set: the slow path that makes a node.
void tag_set_with_new_pair(benchmark::State& state) {
  auto registry = std::make_unique<Registry>();
  TagSet base = registry->root_tag_set().with("method", "GET").with("status", "200");
  std::size_t made = 0;
  std::string value;
  for (auto _ : state) {
    value = std::to_string(made);
    benchmark::DoNotOptimize(base.with("url", value));
    if (++made == 100000) {
      state.PauseTiming();
      registry = std::make_unique<Registry>();
      base = registry->root_tag_set().with("method", "GET").with("status", "200");
      made = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(tag_set_with_new_pair);

}  // namespace

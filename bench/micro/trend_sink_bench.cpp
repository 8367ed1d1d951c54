// Trend sinks keep every value: the cost of taking values in, and of a percentile read once a million
// are in. Each figure has a peer measured in the same run: one plain growing vector sorted whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "metrics/sink.h"

namespace {

using vexa::metrics::TrendSink;

constexpr std::int64_t k_million = 1000000;

std::vector<double> random_values(std::int64_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  std::lognormal_distribution<double> latency(4, 1);
  std::vector<double> values(static_cast<std::size_t>(count));
  for (double& value : values) value = latency(random);
  return values;
}

// Samples per second into a trend sink, one million per sink (chunk allocations included).
void trend_sink_ingest(benchmark::State& state) {
  const auto values = random_values(k_million, 1);
  for (auto _ : state) {
    auto sink = std::make_unique<TrendSink>();
    for (double value : values) sink->add_value(value);
    benchmark::DoNotOptimize(sink.get());
    state.PauseTiming();
    sink.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * k_million);
}
BENCHMARK(trend_sink_ingest)->Unit(benchmark::kMillisecond);

// Peer: appending to one growing vector, which copies everything at each growth.
void peer_vector_ingest(benchmark::State& state) {
  const auto values = random_values(k_million, 1);
  for (auto _ : state) {
    auto all = std::make_unique<std::vector<double>>();
    for (double value : values) all->push_back(value);
    benchmark::DoNotOptimize(all->data());
    state.PauseTiming();
    all.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * k_million);
}
BENCHMARK(peer_vector_ingest)->Unit(benchmark::kMillisecond);

// The first p(95) read after one million unsorted values: the whole sort.
void trend_sink_first_percentile_after_1m(benchmark::State& state) {
  const auto values = random_values(k_million, 2);
  for (auto _ : state) {
    state.PauseTiming();
    auto sink = std::make_unique<TrendSink>();
    for (double value : values) sink->add_value(value);
    state.ResumeTiming();
    benchmark::DoNotOptimize(sink->percentile(0.95));
    state.PauseTiming();
    sink.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(trend_sink_first_percentile_after_1m)->Unit(benchmark::kMillisecond);

// Peer: sorting one million values whole.
void peer_sort_1m(benchmark::State& state) {
  const auto values = random_values(k_million, 2);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<double> copy = values;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy[static_cast<std::size_t>(0.95 * (k_million - 1))]);
  }
}
BENCHMARK(peer_sort_1m)->Unit(benchmark::kMillisecond);

// A p(95) read on one million merged values after N new ones: what each 2-second evaluation pays.
void trend_sink_percentile_after_new_values(benchmark::State& state) {
  const auto values = random_values(k_million, 3);
  const auto fresh = random_values(state.range(0), 4);
  TrendSink sink;
  for (double value : values) sink.add_value(value);
  benchmark::DoNotOptimize(sink.percentile(0.5));
  for (auto _ : state) {
    state.PauseTiming();
    for (double value : fresh) sink.add_value(value);
    state.ResumeTiming();
    benchmark::DoNotOptimize(sink.percentile(0.95));
  }
}
BENCHMARK(trend_sink_percentile_after_new_values)->Arg(1)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The part of that read which the engine does under its lock: copying the new values out.
void trend_sink_start_merge_after_new_values(benchmark::State& state) {
  const auto fresh = random_values(state.range(0), 4);
  TrendSink sink;
  for (double value : fresh) sink.add_value(value);
  for (auto _ : state) {
    auto job = sink.start_merge();
    benchmark::DoNotOptimize(&job);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(trend_sink_start_merge_after_new_values)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

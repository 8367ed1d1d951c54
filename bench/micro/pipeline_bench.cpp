// The sample pipeline behind a run: the metrics engine ingesting the batches the output manager
// hands over (with thresholds and submetrics attached), the JSON-lines output writing them to a
// file, and the periodic threshold evaluation. The pipeline must keep up with at least 500,000
// samples per second, so that it never throttles a test.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/manual_ticks.h"
#include "base/os_file_system.h"
#include "metrics/builtin_metrics.h"
#include "metrics/metrics_engine.h"
#include "metrics/metrics_ingester.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "metrics/system_tag.h"
#include "metrics/thresholds.h"
#include "output/json/json_output.h"
#include "output/params.h"

namespace {

using vexa::metrics::BuiltinMetrics;
using vexa::metrics::ConnectedSamples;
using vexa::metrics::Metric;
using vexa::metrics::Registry;
using vexa::metrics::Sample;
using vexa::metrics::SampleContainerPtr;
using vexa::metrics::SampleTime;
using vexa::metrics::TagSet;
using vexa::metrics::TimeSeries;

// 500,000 samples per second arrive as one batch every 50 ms.
constexpr std::size_t k_samples_per_batch = 25000;
// Trend sinks keep every value; a fresh engine every million samples bounds the memory.
constexpr std::size_t k_batches_per_engine = 40;

// Ten thresholds over trends, rates and counters, and twenty submetrics selected by status,
// scenario, group, method, name and expected_response (keys with an empty list only make the
// submetric, as a user does to see it in the summary).
nlohmann::json threshold_option() {
  return {
      {"http_req_duration", {"p(95)<500", "p(99.9)<2000", "avg<200"}},
      {"http_req_failed", {"rate<0.01"}},
      {"http_reqs", {"count>10", "rate>100"}},
      {"iteration_duration", {"med<1000"}},
      {"http_req_duration{status:200}", {"p(90)<400"}},
      {"http_req_duration{scenario:browse}", {"max<5000"}},
      {"http_req_failed{group:::checkout}", {"rate<0.05"}},
      {"http_req_duration{expected_response:true}", nlohmann::json::array()},
      {"http_req_duration{group:::checkout}", nlohmann::json::array()},
      {"http_req_duration{method:GET}", nlohmann::json::array()},
      {"http_req_duration{method:POST}", nlohmann::json::array()},
      {"http_req_duration{status:404}", nlohmann::json::array()},
      {"http_req_duration{name:http://127.0.0.1:8080/api/items/3}", nlohmann::json::array()},
      {"http_req_duration{scenario:checkout}", nlohmann::json::array()},
      {"http_req_duration{status:200,method:GET}", nlohmann::json::array()},
      {"http_req_failed{scenario:browse}", nlohmann::json::array()},
      {"http_req_failed{scenario:checkout}", nlohmann::json::array()},
      {"http_reqs{status:200}", nlohmann::json::array()},
      {"http_reqs{scenario:browse}", nlohmann::json::array()},
      {"http_reqs{expected_response:true}", nlohmann::json::array()},
      {"http_req_waiting{expected_response:true}", nlohmann::json::array()},
      {"http_req_waiting{scenario:checkout}", nlohmann::json::array()},
      {"iteration_duration{scenario:browse}", nlohmann::json::array()},
      {"data_received{scenario:checkout}", nlohmann::json::array()},
  };
}

std::map<std::string, vexa::metrics::Thresholds> parsed_thresholds() {
  const nlohmann::json json = threshold_option();
  std::map<std::string, nlohmann::json> option;
  for (const auto& [key, value] : json.items()) option.emplace(key, value);
  auto thresholds = vexa::metrics::thresholds_from_option(option);
  if (!thresholds) throw std::logic_error(thresholds.error().message());
  return std::move(*thresholds);
}

// One batch as a run produces it: per iteration two HTTP requests (nine samples each, with the
// tags a request carries) and the iteration's own four samples, spread over two scenarios, two
// groups, twenty URLs, two methods and a few statuses.
std::vector<SampleContainerPtr> make_batch(const Registry& registry, const BuiltinMetrics& builtin) {
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> latency(3, 1);
  std::uniform_int_distribution<int> percent(0, 99);
  const TagSet root = registry.root_tag_set();
  const std::array<const char*, 2> scenarios = {"browse", "checkout"};
  const std::array<const char*, 2> groups = {"", "::checkout"};

  std::vector<SampleContainerPtr> batch;
  std::size_t samples = 0;
  SampleTime time{std::chrono::seconds(1700000000)};
  for (std::size_t iteration = 0; samples < k_samples_per_batch; ++iteration) {
    const char* scenario = scenarios[iteration % 2];
    const char* group = groups[(iteration / 2) % 2];
    const TagSet iteration_tags = root.with("scenario", scenario).with("group", "");
    for (int request = 0; request < 2; ++request) {
      time += std::chrono::microseconds(137);
      const std::string url = "http://127.0.0.1:8080/api/items/" + std::to_string((iteration * 2 + request) % 20);
      const int roll = percent(random);
      const char* status = roll < 95 ? "200" : roll < 98 ? "404" : "500";
      const bool expected = roll < 95;
      const TagSet tags = root.with("scenario", scenario)
                              .with("group", group)
                              .with("method", request == 0 ? "GET" : "POST")
                              .with("url", url)
                              .with("name", url)
                              .with("status", status)
                              .with("proto", "HTTP/1.1")
                              .with("expected_response", expected ? "true" : "false");
      const double waiting = latency(random);
      const double sending = 0.01 * latency(random);
      const double receiving = 0.05 * latency(random);
      std::vector<Sample> list;
      list.reserve(9);
      const auto add = [&](Metric* metric, double value) { list.emplace_back(TimeSeries{metric, tags}, time, value); };
      add(builtin.http_reqs, 1);
      add(builtin.http_req_duration, sending + waiting + receiving);
      add(builtin.http_req_blocked, 0.002);
      add(builtin.http_req_connecting, 0);
      add(builtin.http_req_tls_handshaking, 0);
      add(builtin.http_req_sending, sending);
      add(builtin.http_req_waiting, waiting);
      add(builtin.http_req_receiving, receiving);
      add(builtin.http_req_failed, expected ? 0 : 1);
      samples += list.size();
      batch.push_back(std::make_shared<ConnectedSamples>(std::move(list), tags, time));
    }
    std::vector<Sample> list;
    const auto add = [&](Metric* metric, double value) {
      list.emplace_back(TimeSeries{metric, iteration_tags}, time, value);
    };
    add(builtin.data_sent, 412);
    add(builtin.data_received, 1830);
    add(builtin.iteration_duration, 2 * latency(random));
    add(builtin.iterations, 1);
    samples += list.size();
    batch.push_back(std::make_shared<ConnectedSamples>(std::move(list), iteration_tags, time));
  }
  return batch;
}

std::size_t count_samples(const std::vector<SampleContainerPtr>& batch) {
  std::size_t count = 0;
  for (const auto& container : batch) count += container->sample_list().size();
  return count;
}

// A registry with the built-ins, an engine with the thresholds attached, and its ingester; the
// ingester is flushed by hand, as each beat of its flusher does.
struct EngineUnderTest {
  EngineUnderTest() {
    auto attached = engine.init_submetrics_and_thresholds(vexa::metrics::ThresholdsMode::run, parsed_thresholds(),
                                                          vexa::metrics::SystemTagSet::default_set());
    if (!attached) throw std::logic_error(attached.error().message());
  }

  Registry registry;
  BuiltinMetrics builtin = vexa::metrics::register_builtin_metrics(registry);
  vexa::base::NullLogger logger;
  vexa::metrics::MetricsEngine engine{registry, logger};
  std::shared_ptr<vexa::metrics::MetricsIngester> ingester = engine.create_ingester();
};

// Samples per second through the engine's ingester: the manager's hand-over (a copy of the batch
// list, as the output interface passes it) and the flush into the sinks and submetric sinks.
void engine_ingest_with_thresholds(benchmark::State& state) {
  auto subject = std::make_unique<EngineUnderTest>();
  auto batch = make_batch(subject->registry, subject->builtin);
  const std::size_t per_batch = count_samples(batch);
  std::size_t batches = 0;
  for (auto _ : state) {
    subject->ingester->add_metric_samples(std::vector<SampleContainerPtr>(batch));
    subject->ingester->flush();
    if (++batches == k_batches_per_engine) {
      state.PauseTiming();
      batch.clear();
      subject = std::make_unique<EngineUnderTest>();
      batch = make_batch(subject->registry, subject->builtin);
      batches = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_batch));
  state.counters["series"] = static_cast<double>(subject->ingester->time_series_count());
  state.counters["submetrics"] = [&] {
    std::size_t count = 0;
    for (Metric* metric : subject->registry.all()) count += metric->submetrics().size();
    return static_cast<double>(count);
  }();
}
BENCHMARK(engine_ingest_with_thresholds)->Unit(benchmark::kMillisecond);

// One evaluation of the ten thresholds after a million new samples: what every 2 s tick costs at
// 500,000 samples per second (the trends' new values are sorted and merged here).
void threshold_evaluation_after_million_samples(benchmark::State& state) {
  std::size_t evaluated_samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto subject = std::make_unique<EngineUnderTest>();
    const auto batch = make_batch(subject->registry, subject->builtin);
    const std::size_t per_batch = count_samples(batch);
    for (std::size_t index = 0; index < k_batches_per_engine; ++index) {
      subject->ingester->add_metric_samples(std::vector<SampleContainerPtr>(batch));
      subject->ingester->flush();
    }
    evaluated_samples += per_batch * k_batches_per_engine;
    state.ResumeTiming();
    auto evaluation = subject->engine.evaluate_thresholds(vexa::metrics::EmptySinks::skip, std::chrono::seconds(2));
    benchmark::DoNotOptimize(evaluation);
    state.PauseTiming();
    subject.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(evaluated_samples));
}
BENCHMARK(threshold_evaluation_after_million_samples)->Unit(benchmark::kMillisecond)->Iterations(5);

// A temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-pipeline-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    m_path = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Samples per second through the JSON-lines output into a file: each iteration is a short run of
// eight 50 ms batches (a flush tick every batch, the output's own pace being 200 ms), from start
// (creating the file) to stop (the final flush and close). Argument 1 writes "samples.json.gz".
// Items per second are counted on the process's CPU time.
void json_output_write(benchmark::State& state) {
  const bool compressed = state.range(0) == 1;
  constexpr std::size_t k_batches_per_run = 8;
  TemporaryDirectory directory;
  Registry registry;
  const BuiltinMetrics builtin = vexa::metrics::register_builtin_metrics(registry);
  const auto batch = make_batch(registry, builtin);
  const std::size_t per_batch = count_samples(batch);
  vexa::base::ManualTicks ticks;
  vexa::output::Params params;
  params.output_type = "json";
  params.config_argument = compressed ? "samples.json.gz" : "samples.json";
  params.file_system = std::make_shared<vexa::base::OsFileSystem>();
  params.working_directory = directory.path();
  params.make_ticker = ticks.factory();

  for (auto _ : state) {
    vexa::output::JsonOutput output(params);
    if (auto started = output.start(); !started) {
      state.SkipWithError(started.error().message().c_str());
      break;
    }
    for (std::size_t index = 0; index < k_batches_per_run; ++index) {
      output.add_metric_samples(batch);
      ticks.tick();
    }
    if (auto stopped = output.stop(); !stopped) {
      state.SkipWithError(stopped.error().message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_batches_per_run * per_batch));
  std::error_code ignored;
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(directory.path() + "/" + params.config_argument, ignored));
}
// The flusher's task does the writing, so CPU time is the whole process's; on this shared machine
// that is steadier than wall time, which the Time column still shows.
BENCHMARK(json_output_write)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

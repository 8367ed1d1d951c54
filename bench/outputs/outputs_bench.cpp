// Result outputs into their real servers: for each output, the highest sample rate it sustains
// (everything stored, nothing dropped, no send failure, the last flush done within two seconds of
// the end) and the CPU it costs per 100,000 samples, beside the JSON output writing a file.
// Samples come in batches every 50 ms, as the output manager hands them over.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/os_file_system.h"
#include "metrics/registry.h"
#include "metrics/sample_queue.h"
#include "output/influxdb/influxdb_output.h"
#include "output/json/json_output.h"
#include "output/prometheus/prometheus_output.h"
#include "support/influxdb_server.h"
#include "support/prometheus_server.h"
#include "support/recording_logger.h"

namespace {

using namespace vexa;
using namespace std::chrono_literals;

// CPU time of the calling thread alone. feed uses it to price the making of samples without
// picking up work that an output does on other threads.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User plus system time over all threads of the process, so an output's background flushing is
// included.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The outcome of one rate. It starts as not sustained, so an early return that fills in only the
// reason already counts as a failure.
struct Level {
  bool sustained = false;
  double cpu_seconds = 0;
  std::size_t samples = 0;
  std::string why;
};

// Discards its batches, so feeding it measures what the feeding loop itself costs; main subtracts
// that from the real outputs.
class NullOutput final : public output::Output {
 public:
  void add_metric_samples(const output::SampleBatch&) override {}
  std::string description() const override { return "none"; }
  base::Status start() override { return {}; }
  base::Status stop() override { return {}; }
};

struct Bench {
  metrics::Registry registry;
  // Its initialiser uses the registry, which therefore has to be declared before it. The
  // Prometheus levels put a different metric here each time.
  metrics::Metric* http_reqs = registry.must_new_metric("http_reqs", metrics::MetricType::counter);
  std::vector<metrics::TagSet> tag_sets;
  std::chrono::seconds duration{3};

  // Twenty tag sets make twenty time series, and feed goes through them in turn.
  Bench() {
    for (int index = 0; index < 20; ++index) {
      tag_sets.push_back(registry.root_tag_set().with("method", "GET").with("url", "/page/" + std::to_string(index)));
    }
  }

  // Feeds `rate` samples a second for the duration, then stops the output; process CPU of the whole.
  Level feed(output::Output& output, double rate) {
    Level level;
    // Twenty batches a second: 25,000 samples a second means 1,250 per batch, and the default
    // three seconds make 60 batches or 75,000 samples.
    const auto per_batch = static_cast<std::size_t>(rate / 20);
    // Starting one second back keeps the stamps in the past. They advance by only 50 ns a sample,
    // so the 4.8 million samples of three seconds at the top rate span 0.24 seconds.
    const auto base_time = std::chrono::system_clock::now() - 1s;
    // Read before the start, so the output's start-up is part of its cost.
    const double cpu_before = process_cpu_seconds();
    if (!output.start()) {
      level.why = "start failed";
      return level;
    }
    const auto started = std::chrono::steady_clock::now();
    // Deadlines are counted from the start and not from the end of the last batch. When a call
    // overruns, the following sleeps return at once until the loop has caught up, so the total
    // number of samples does not depend on the output's speed.
    auto next = started;
    double making_cpu = 0;
    while (next - started < duration) {
      const double making_started = thread_cpu_seconds();
      output::SampleBatch batch;
      batch.reserve(per_batch);
      for (std::size_t index = 0; index < per_batch; ++index, ++level.samples) {
        // Distinct times, since InfluxDB keeps one point per series and time.
        const auto time = base_time + std::chrono::nanoseconds(level.samples * 50);
        batch.push_back(std::make_shared<metrics::Sample>(
            metrics::TimeSeries{http_reqs, tag_sets[level.samples % tag_sets.size()]}, time, 1.0));
      }
      // Only building the batch is left out of the cost; the hand-over on the next line belongs to
      // the output.
      making_cpu += thread_cpu_seconds() - making_started;
      output.add_metric_samples(batch);
      next += 50ms;
      std::this_thread::sleep_until(next);
    }
    const auto stopping = std::chrono::steady_clock::now();
    (void)output.stop();
    const auto stop_took = std::chrono::steady_clock::now() - stopping;
    // The output's cost: the whole process but the making of the samples (batches freed at the
    // output's flush are the output's cost, as they are in a run).
    level.cpu_seconds = process_cpu_seconds() - cpu_before - making_cpu;
    // Judges only how long stopping took. Callers then compare what was stored with the number of
    // samples and may still turn the level down.
    level.sustained = stop_took < 2s;
    if (!level.sustained)
      level.why = "the last flush ended " +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stop_took).count()) +
                  " ms after the end";
    return level;
  }
};

// Each level passes its own logger, so messages counted afterwards come from that level alone.
output::Params params_for(std::shared_ptr<test_support::RecordingLogger> logger) {
  output::Params params;
  params.logger = std::move(logger);
  params.file_system = std::make_shared<base::OsFileSystem>();
  params.working_directory = std::filesystem::temp_directory_path().string();
  return params;
}

struct Result {
  double rate = 0;
  double cpu_per_100k = 0;
};

// Doubles the rate from 25,000 a second until a level is not sustained; the last good one counts.
Result search(Bench& bench, const std::string& name,
              const std::function<Level(double rate, std::size_t level_index)>& run_level,
              double baseline_cpu_per_sample) {
  // Stays at zero if even the lowest rate fails.
  Result best;
  std::size_t index = 0;
  // Tries at most seven rates, 25,000 doubling up to 1,600,000. The index lets a caller give each
  // level a store of its own.
  for (double rate = 25'000; rate <= 1'600'000; rate *= 2, ++index) {
    const Level level = run_level(rate, index);
    // For example, 0.9 CPU seconds over 300,000 samples is 3 microseconds each; less a baseline of
    // 1 microsecond, that is 0.2 seconds per 100,000.
    const double cpu_per_100k =
        (level.cpu_seconds / static_cast<double>(level.samples) - baseline_cpu_per_sample) * 1e5;
    std::printf("  %-28s %9.0f/s  %s  cpu %.3f s per 100,000 samples%s%s\n", name.c_str(), rate,
                level.sustained ? "sustained" : "NOT sustained", cpu_per_100k, level.why.empty() ? "" : ": ",
                level.why.c_str());
    // Shows each level as it finishes, even when the output goes to a pipe or file.
    std::fflush(stdout);
    if (!level.sustained) break;
    best = {rate, cpu_per_100k};
  }
  (void)bench;
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  if (argc > 1) bench.duration = std::chrono::seconds(std::atoi(argv[1]));
  NullOutput none;
  // Has to run before the searches, which all subtract its cost per sample. The optional argument
  // sets the seconds per level for this run too.
  const Level baseline = bench.feed(none, 200'000);
  const double baseline_per_sample = baseline.cpu_seconds / static_cast<double>(baseline.samples);
  std::printf("the process with no output: %.3f s CPU per 100,000 samples (subtracted below)\n",
              baseline_per_sample * 1e5);

  std::vector<std::pair<std::string, Result>> results;

  const auto json_path = std::filesystem::temp_directory_path() / "vexa-outputs-bench.json";
  results.emplace_back("json (file)",
                       search(
                           bench, "json",
                           [&](double rate, std::size_t) {
                             auto logger = std::make_shared<test_support::RecordingLogger>(base::LogLevel::warning);
                             output::Params params = params_for(logger);
                             params.config_argument = json_path.string();
                             auto output = output::new_json_output(params);
                             if (!output) return Level{.why = output.error().message()};
                             Level level = bench.feed(**output, rate);
                             // Read only after feed has returned, when the output has been
                             // stopped.
                             std::ifstream file(json_path);
                             std::size_t points = 0;
                             // Counts just the lines that carry a sample; other lines in the file
                             // do not add to the total.
                             for (std::string line; std::getline(file, line);)
                               points += line.find("\"type\":\"Point\"") != std::string::npos;
                             // A level that stopped in time still fails if the file holds more or
                             // fewer points than were fed.
                             if (points != level.samples) {
                               level.sustained = false;
                               level.why =
                                   std::to_string(points) + " of " + std::to_string(level.samples) + " points written";
                             }
                             return level;
                           },
                           baseline_per_sample));
  std::filesystem::remove(json_path);

  // Without a server to run, this output is skipped and has no row in the table.
  if (test_support::InfluxdbServer::available()) {
    test_support::InfluxdbServer server;
    results.emplace_back(
        "influxdb (HTTP)",
        search(
            bench, "influxdb",
            [&](double rate, std::size_t index) {
              auto logger = std::make_shared<test_support::RecordingLogger>(base::LogLevel::warning);
              output::Params params = params_for(logger);
              // The server is shared by all levels, so each writes to its own database and the
              // count below sees one level only.
              const std::string database = "bench" + std::to_string(index);
              params.config_argument = server.url() + "/" + database;
              auto output = output::InfluxdbOutput::create(params);
              if (!output) return Level{.why = output.error().message()};
              Level level = bench.feed(**output, rate);
              const double stored = server.query_number(database, "SELECT count(value) FROM http_reqs");
              // Comparing doubles for equality is exact here, as whole counts of this size are far
              // below the 2^53 limit. A dropped point or a logged error fails the level as well.
              if ((*output)->dropped_points() > 0 || stored != static_cast<double>(level.samples) ||
                  logger->count(base::LogLevel::error, test_support::Match::prefix, "") > 0) {
                level.sustained = false;
                level.why = std::to_string(static_cast<long long>(stored)) + " of " + std::to_string(level.samples) +
                            " points stored, " + std::to_string((*output)->dropped_points()) + " dropped";
              }
              return level;
            },
            baseline_per_sample));
  }

  // Comes after InfluxDB because its levels replace bench.http_reqs, while the InfluxDB query asks
  // for the measurement by its first name.
  if (test_support::PrometheusServer::available()) {
    test_support::PrometheusServer server;
    results.emplace_back(
        "experimental-prometheus-rw",
        search(
            bench, "prometheus-rw",
            [&](double rate, std::size_t index) {
              auto logger = std::make_shared<test_support::RecordingLogger>(base::LogLevel::warning);
              output::Params params = params_for(logger);
              // A metric per level, so that each level's total is its own.
              bench.http_reqs =
                  bench.registry.must_new_metric("http_reqs_" + std::to_string(index), metrics::MetricType::counter);
              // Pushes every second, so samples go out during the level and not just at the stop.
              params.json_config = nlohmann::json{{"url", server.write_url()}, {"pushInterval", "1s"}};
              auto output = output::PrometheusOutput::create(params);
              if (!output) return Level{.why = output.error().message()};
              Level level = bench.feed(**output, rate);
              // Taken after the output has stopped, so the query looks at a moment later than the
              // final push.
              const double now =
                  std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
              // Each sample adds 1.0 to a counter, so the sum over the twenty series should equal
              // the number of samples fed.
              const double stored = server.query_value("sum(vexa_http_reqs_" + std::to_string(index) + "_total)", now);
              // The warning is checked too, because the output can report possible loss without
              // logging an error.
              if (stored != static_cast<double>(level.samples) ||
                  logger->count(base::LogLevel::error, test_support::Match::prefix, "") > 0 ||
                  logger->count(base::LogLevel::warning, test_support::Match::part, "Some samples may be dropped") >
                      0) {
                level.sustained = false;
                level.why = "total " + std::to_string(stored) + " of " + std::to_string(level.samples);
              }
              return level;
            },
            baseline_per_sample));
  }

  std::printf(
      "\n| output | highest sustained rate (samples/s) | CPU per 100,000 samples | ratio to json "
      "|\n|---|---|---|---|\n");
  // The JSON search is added first and unconditionally, so the front entry exists and is the one
  // to compare with.
  const double json_cpu = results.front().second.cpu_per_100k;
  for (const auto& [name, result] : results) {
    // A ratio needs a positive JSON cost. It is zero if no JSON level was sustained, and
    // subtracting the baseline can push it below zero; the table then shows nan. Costs of 0.3 and
    // 0.2 seconds give 1.50.
    std::printf("| %s | %.0f | %.3f s | %.2f |\n", name.c_str(), result.rate, result.cpu_per_100k,
                json_cpu > 0 ? result.cpu_per_100k / json_cpu : NAN);
  }
  return 0;
}

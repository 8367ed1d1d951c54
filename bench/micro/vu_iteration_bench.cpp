// Whole iterations of an empty default function through the runner's VU, as an executor runs them:
// counters, tags, the event-loop call, the data and iteration samples, and the iteration events.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>

#include "base/memory_file_system.h"
#include "js/run/bundle.h"
#include "js/run/loader_access.h"
#include "js/run/script_runner.h"
#include "loader/file_system_table.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"

namespace {

using namespace vexa;

// A large batch spreads the one hand-over to the worker and back thinly over the iterations.
constexpr int k_iterations_per_batch = 20000;

// One runner with one worker and one active VU over `export default function () {}`.
struct IterationRig {
  // Each failing step stores its message and returns, leaving the later pointers null, so a caller
  // must find failure empty before it runs a batch.
  IterationRig() : builtin(metrics::register_builtin_metrics(registry)) {
    auto disk = std::make_shared<base::MemoryFileSystem>();
    (void)disk->write_file("/t/main.js", "export default function () {}\n");
    js::BundleSettings bundle_settings;
    bundle_settings.file_systems = loader::make_local_file_system_table(disk);
    bundle_settings.main_url = "file:///t/main.js";
    bundle_settings.working_directory_url = "file:///t/";
    bundle_settings.logger = &logger;
    bundle_settings.resolver = std::make_shared<js::ModuleResolver>(
        logger, js::loader_source_access(logger, bundle_settings.file_systems),
        std::map<std::string, std::shared_ptr<js::Module>>{}, "file:///t/", js::SourceMapLoader{});
    auto bundle = js::Bundle::create(bundle_settings);
    if (!bundle) {
      failure = bundle.error().message();
      return;
    }
    js::ScriptRunnerSettings settings;
    settings.bundle = std::move(*bundle);
    settings.logger = &logger;
    settings.registry = &registry;
    settings.builtin_metrics = &builtin;
    settings.worker_count = 1;
    auto made = js::ScriptRunner::create(std::move(settings));
    if (!made) {
      failure = made.error().message();
      return;
    }
    runner = std::move(*made);
    // The VU gets the rig's own queue, which run_batch empties after each batch.
    auto made_vu = runner->new_vu(base::Context::background(), 1, 1, samples);
    if (!made_vu) {
      failure = made_vu.error().message();
      return;
    }
    vu = *made_vu;
    scheduler::VuActivationParams params;
    // The rig keeps this context so that its destructor can cancel it.
    params.run_context = run_context;
    params.scenario = "default";
    active = vu->activate(params);
  }

  // Cancels the run first, then lets go in the reverse order of creation: active VU, VU, runner.
  // After a failed construction the pointers that were never set are null and their reset does
  // nothing.
  ~IterationRig() {
    run_context.cancel();
    active.reset();
    vu.reset();
    runner.reset();
  }

  // Runs a batch of iterations on the VU and waits for its end; the samples are dropped.
  void run_batch(int count) {
    // The callbacks hold references to these two locals, so the function must not return before
    // the loop has reported its end. With a count of 3, the first callback answers true for 0, 1
    // and 2 and then false.
    std::promise<void> finished;
    int started = 0;
    active->run_iterations(scheduler::IterationLoop{[&] { return started++ < count; },
                                                    [](const scheduler::IterationOutcome&) { return true; },
                                                    [&] { finished.set_value(); }});
    finished.get_future().wait();
    // Drained after the batch has ended, so the next one starts with an empty queue. The draining
    // is inside the measured time.
    while (samples.try_receive()) {
    }
  }

  // Members are destroyed from last to first, so the logger, registry, metrics and queue outlive
  // the runner and VUs that were given pointers or references to them.
  base::NullLogger logger;
  metrics::Registry registry;
  metrics::BuiltinMetrics builtin;
  // Room for 80,000 samples, four for each iteration of a batch, as nothing is received while the
  // batch runs.
  metrics::SampleQueue samples{4 * k_iterations_per_batch};
  base::Context run_context = base::Context::background().with_cancel();
  std::unique_ptr<js::ScriptRunner> runner;
  std::shared_ptr<scheduler::InitializedVu> vu;
  std::shared_ptr<scheduler::ActiveVu> active;
  std::string failure;
};

// The library counts batches, so both counters multiply by the batch size. Ten batches in two
// seconds are 200,000 iterations: 100,000 a second, or inverted, 10 microseconds each.
void report(benchmark::State& state) {
  state.counters["iterations_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * k_iterations_per_batch, benchmark::Counter::kIsRate);
  state.counters["ns_per_iteration"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * k_iterations_per_batch,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void iteration_without_subscriber(benchmark::State& state) {
  IterationRig rig;
  if (!rig.failure.empty()) {
    state.SkipWithError(rig.failure.c_str());
    return;
  }
  for (auto _ : state) rig.run_batch(k_iterations_per_batch);
  report(state);
}
// Wall time is used because the iterations run on the runner's worker while this thread only
// waits.
BENCHMARK(iteration_without_subscriber)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

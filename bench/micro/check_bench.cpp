// The cost of one check() call from a script: the call into the host, the tag set of each check
// name (interned, so no allocation once seen) and the sample pushed onto the queue, which another
// thread drains as the outputs would.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "base/memory_file_system.h"
#include "js/engine/vu_fiber.h"
#include "js/engine/vu_worker.h"
#include "js/run/bundle.h"
#include "js/run/loader_access.h"
#include "js/run/vu_state.h"
#include "loader/file_system_table.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"

// The benchmark executable links vexa_js but not vexa_modules, so the core module's sources are
// compiled in here.
#include "export_call_loop.h"
#include "js/modules/core/context_sleep.cpp"
#include "js/modules/core/core_module.cpp"
#include "js/modules/core/group_path.cpp"

namespace {

using namespace vexa;

// Must equal the loop bound written into each exported function of k_script, because the per-check
// figures are computed from it and not counted.
constexpr int k_checks_per_call = 1000;

// The checks all pass, since i runs from 0 to 999. threeKeys also pays for two script callbacks
// per check, and inGroup enters its group once per 1000 checks, so the group's own cost is spread
// thin.
const char* const k_script =
    "import { check, group } from 'vexa';\n"
    "export function oneBoolean() { for (let i = 0; i < 1000; i++) check(i, { ok: true }); }\n"
    "export function threeKeys() {\n"
    "  for (let i = 0; i < 1000; i++)\n"
    "    check(i, { 'is number': (v) => typeof v === 'number', positive: (v) => v >= 0, ok: true });\n"
    "}\n"
    "export function withTags() { for (let i = 0; i < 1000; i++) check(i, { ok: true }, { kind: 'k' }); }\n"
    "export function inGroup() { group('g', () => { for (let i = 0; i < 1000; i++) check(i, { ok: true }); }); }\n"
    "export default function () {}\n";

// One VU that runs the named export in a loop; each benchmark iteration is 1000 check calls.
void check_calls(benchmark::State& state, const char* export_name, int checks_per_call) {
  base::NullLogger logger;
  auto disk = std::make_shared<base::MemoryFileSystem>();
  (void)disk->write_file("/t/main.js", k_script);
  js::BundleSettings settings;
  settings.file_systems = loader::make_local_file_system_table(disk);
  settings.main_url = "file:///t/main.js";
  settings.working_directory_url = "file:///t/";
  settings.logger = &logger;
  settings.resolver = std::make_shared<js::ModuleResolver>(
      logger, js::loader_source_access(logger, settings.file_systems),
      std::map<std::string, std::shared_ptr<js::Module>>{{"vexa", std::make_shared<js::modules::CoreModule>()}},
      "file:///t/", js::SourceMapLoader{});
  // A failure here returns before the drainer thread exists, so there is nothing to join.
  auto bundle = js::Bundle::create(settings);
  if (!bundle) {
    state.SkipWithError(bundle.error().message().c_str());
    return;
  }

  // Declared before the queue so that it is destroyed after it, as the samples refer to its
  // metrics and tags.
  metrics::Registry registry;
  const metrics::BuiltinMetrics builtin = metrics::register_builtin_metrics(registry);
  metrics::SampleQueue samples(100000);
  // Ends when receive() yields nothing after samples.close(). At one sample per check, oneBoolean
  // would fill the 100000 places in 100 iterations without this thread.
  std::thread drainer([&samples] {
    while (samples.receive()) {
    }
  });

  js::VuWorker worker(0);
  std::string failure;
  // The lambda captures locals by reference; wait() keeps them alive until it has finished and
  // makes failure readable afterwards.
  worker
      .spawn([&](js::JsLock& js) {
        auto instance = (*bundle)->instantiate_in_fiber(js, base::Context::background(), 1);
        if (!instance) {
          // Only recorded here, so that the worker and drainer are shut down before the error is
          // reported.
          failure = instance.error().message();
          return;
        }
        metrics::TagsAndMeta tags;
        tags.tags = registry.root_tag_set().with("group", "").with("scenario", "default");
        // Lives only inside this lambda; call_export_in_loop detaches it from the runtime before
        // returning.
        js::VuState vu_state(config::Options{}, std::move(tags));
        vu_state.builtin_metrics = &builtin;
        vu_state.samples = &samples;
        failure = bench::call_export_in_loop(state, **instance, vu_state, export_name);
      })
      .wait();
  // The order matters: the worker stops producing first, then closing the queue lets the drainer
  // finish, and only then can join return.
  worker.stop();
  samples.close();
  drainer.join();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations() * k_checks_per_call);
  // The inverted rate is time divided by calls: 2000 iterations in 0.5 s are 2,000,000 checks,
  // giving 0.00000025 s each.
  state.counters["seconds_per_check_call"] =
      benchmark::Counter(static_cast<double>(state.iterations() * k_checks_per_call),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Taken from the registration below and not measured, so it has to match the number of keys in
  // the script's check object.
  state.counters["samples_per_call"] = checks_per_call;
}

// Real time drives the iteration count and the rates, so any time the script spends waiting is
// included.
BENCHMARK_CAPTURE(check_calls, one_boolean, "oneBoolean", 1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(check_calls, three_keys, "threeKeys", 3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(check_calls, with_tags, "withTags", 1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(check_calls, in_group, "inGroup", 1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

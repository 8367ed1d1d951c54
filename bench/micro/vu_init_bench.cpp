// Creating and initialising many VUs of one bundle, spread over the VU workers, each in its own
// isolate compiled from the shared code cache; then the memory each idle VU holds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "base/memory_file_system.h"
#include "js/engine/vu_fiber.h"
#include "js/engine/vu_worker.h"
#include "js/run/bundle.h"
#include "js/run/loader_access.h"
#include "loader/file_system_table.h"

namespace {

using namespace vexa;

// About a hundred lines of ordinary script: helpers, a class, some data and the default function.
std::string hundred_line_script() {
  // The import gives the bundle a second module, so each VU links and evaluates two.
  std::string script = "import { sleepless } from './helpers.js';\n";
  script += "export const options = { vus: 10 };\n";
  // Thirty helpers of three lines each make up 90 of the lines. helper7(5), for example, returns
  // sleepless(12), which is 24.
  for (int index = 0; index < 30; ++index) {
    script += "function helper" + std::to_string(index) + "(value) {\n  return sleepless(value + " +
              std::to_string(index) + ");\n}\n";
  }
  script += "class Session { constructor(id) { this.id = id; } next() { return helper1(this.id); } }\n";
  // Runs when the module is evaluated, so initialising a VU also executes script code and fills a
  // table with 6, 8, 10, 12 and 14.
  script += "const table = [1, 2, 3, 4, 5].map((n) => helper2(n));\n";
  script += "export default function () { return new Session(__VU).next() + table.length; }\n";
  return script;
}

// Each mapping counts against the kernel's per-process limit (vm.max_map_count).
std::size_t memory_mappings() {
  // The kernel lists one mapping per line, so the line count is the answer. A file that can't be
  // opened gives 0.
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

// The second field of statm is the resident size in pages: 2,560 pages of 4,096 bytes make 10 MiB.
// If the read fails the result is 0.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class NullLogger final : public base::Logger {
 public:
  bool enabled(base::LogLevel) const override { return false; }
  void log(base::LogLevel, std::string_view, const base::LogFields&) override {}
};

void vu_initialisation(benchmark::State& state) {
  const auto vu_count = static_cast<std::uint64_t>(state.range(0));
  NullLogger logger;
  auto disk = std::make_shared<base::MemoryFileSystem>();
  (void)disk->write_file("/t/main.js", hundred_line_script());
  (void)disk->write_file("/t/helpers.js", "export function sleepless(value) { return value * 2; }\n");
  js::BundleSettings settings;
  settings.file_systems = loader::make_local_file_system_table(disk);
  settings.main_url = "file:///t/main.js";
  settings.working_directory_url = "file:///t/";
  settings.logger = &logger;
  settings.resolver = std::make_shared<js::ModuleResolver>(
      logger, js::loader_source_access(logger, settings.file_systems),
      std::map<std::string, std::shared_ptr<js::Module>>{}, "file:///t/", js::SourceMapLoader{});
  // Built once, outside the measured loop, so compiling the script for the bundle is not part of
  // the per-VU figures.
  auto bundle = js::Bundle::create(settings);
  if (!bundle) {
    state.SkipWithError(bundle.error().message().c_str());
    return;
  }

  for (auto _ : state) {
    // The pool exists before the first readings, so what its constructor allocates is not charged
    // to the VUs.
    js::VuWorkerPool pool;
    const std::size_t before = resident_bytes();
    const std::size_t mappings_before = memory_mappings();
    std::atomic<std::uint64_t> ready{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex mutex;
    std::condition_variable all_ready;
    std::vector<js::VuHandle> handles;
    const auto started = std::chrono::steady_clock::now();
    // Ids start at 1 and go round the workers: with four of them, VUs 1 to 4 land on workers 1, 2,
    // 3 and 0. The id is captured by value because the loop moves on before the fiber may run.
    for (std::uint64_t vu_id = 1; vu_id <= vu_count; ++vu_id) {
      handles.push_back(pool.worker(vu_id % pool.size()).spawn([&, vu_id](js::JsLock& js) {
        auto instance = (*bundle)->instantiate_in_fiber(js, base::Context::background(), vu_id);
        // A failed VU is counted but still reports ready; otherwise the wait below would never
        // end.
        if (!instance) ++failed;
        {
          // Incrementing under the mutex keeps the waiter from testing the old count and then
          // sleeping through the notification.
          std::lock_guard lock(mutex);
          ++ready;
        }
        all_ready.notify_one();
        // Idle until the run stops: the park ends as terminated.
        js::park(js, [](js::ParkToken) {});
      }));
    }
    {
      std::unique_lock lock(mutex);
      all_ready.wait(lock, [&] { return ready.load() == vu_count; });
    }
    // Time is taken before the memory readings, so parsing the proc files does not lengthen it.
    // The VUs are still parked here and hold their memory.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t after = resident_bytes();
    state.counters["mappings_per_vu"] =
        static_cast<double>(memory_mappings() - mappings_before) / static_cast<double>(vu_count);
    state.counters["total_ms"] = seconds * 1000;
    state.counters["ms_per_vu"] = seconds * 1000 / static_cast<double>(vu_count);
    // The sizes are unsigned, so a shrinking process reports 0 instead of wrapping round. Growth
    // of 500 MiB over 1,000 VUs gives 512 KiB each.
    state.counters["rss_kib_per_vu"] =
        static_cast<double>(after > before ? after - before : 0) / 1024.0 / static_cast<double>(vu_count);
    state.counters["failed"] = static_cast<double>(failed.load());
    // The fibers refer to locals of this loop body, so they are stopped before those go out of
    // scope.
    for (auto& handle : handles) handle.request_stop();
    pool.stop();
  }
}
BENCHMARK(vu_initialisation)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

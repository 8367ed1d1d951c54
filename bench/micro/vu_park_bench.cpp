/*
 * Measures what parking and resuming a VU fiber costs, from C++ and from script, and the time and
 * memory it takes to create VUs that stay idle. For the round trips, VUs on one worker leave their
 * tokens at a shared gate. The benchmark thread posts a task that resumes them all, and the last
 * VU to finish its yields fulfils the promise that thread waits on. The worker must be stopped
 * before the shared state goes away, since the fibers refer to it.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <vector>

#include "js/engine/vu_fiber.h"
#include "js/engine/vu_fiber_sleep.h"
#include "js/engine/vu_worker.h"

namespace {

using vexa::js::JsLock;
using vexa::js::park;
using vexa::js::ParkResult;
using vexa::js::ParkToken;
using vexa::js::VuHandle;
using vexa::js::VuWorker;

constexpr int k_vus = 100;
constexpr int k_parks_per_batch = 100;

// Resident set size of this process, in bytes.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Everything below is touched on the worker's thread only, except where said.
struct ParkBench {
  std::vector<ParkToken> gate;
  // VUs that have yet to finish the current batch; the posted task sets it to k_vus before it
  // resumes them.
  int remaining = 0;
  // Null until the first batch, which is how park_loop tells the first filling of the gate from
  // later ones. It then points to a promise local to one benchmark iteration.
  std::promise<void>* batch_done = nullptr;
  std::promise<void> all_at_gate;
};

// A VU waits at the gate, then parks and resumes k_parks_per_batch times (resumed at once by a posted
// task), then waits at the gate again.
void park_loop(JsLock& js, ParkBench& bench, bool from_script) {
  v8::Local<v8::Script> script;
  // Compiled once per VU, before the first wait at the gate, so compilation stays out of the timed
  // batches.
  if (from_script) {
    v8::Local<v8::Function> yield_function =
        v8::Function::New(js.context, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
          // V8 takes a plain function pointer here, so the lambda can't capture the outer lock and
          // rebuilds one from the call's isolate.
          JsLock inner{info.GetIsolate(), info.GetIsolate()->GetCurrentContext()};
          vexa::js::yield_now(inner);
        }).ToLocalChecked();
    if (!js.context->Global()->Set(js.context, js.string("yieldNow"), yield_function).FromMaybe(false)) return;
    script = v8::Script::Compile(js.context, js.string("for (let i = 0; i < " + std::to_string(k_parks_per_batch) +
                                                       "; i++) yieldNow();"))
                 .ToLocalChecked();
  }
  for (;;) {
    ParkResult at_gate = park(js, [&](ParkToken token) {
      bench.gate.push_back(std::move(token));
      // A promise can be set only once. The gate fills again after each batch, so the null test
      // limits this to the first time.
      if (bench.gate.size() == k_vus && bench.batch_done == nullptr) bench.all_at_gate.set_value();
    });
    if (at_gate == ParkResult::terminated) return;
    if (from_script) {
      // Frees the result handle of each run; without it handles would pile up for as long as the
      // fiber loops.
      v8::HandleScope handles(js.isolate);
      if (script->Run(js.context).IsEmpty()) return;
    } else {
      for (int index = 0; index < k_parks_per_batch; ++index) vexa::js::yield_now(js);
    }
    // The VU does not yield between this and its next park. A new batch is posted to the same
    // thread, so it finds this token back in the gate.
    if (--bench.remaining == 0) bench.batch_done->set_value();
  }
}

void run_park_round_trips(benchmark::State& state, bool from_script) {
  VuWorker worker(0);
  ParkBench bench;
  std::vector<VuHandle> handles;
  for (int index = 0; index < k_vus; ++index)
    handles.push_back(worker.spawn([&](JsLock& js) { park_loop(js, bench, from_script); }));
  // Waits until all VUs are parked, which keeps their creation out of the timing.
  bench.all_at_gate.get_future().get();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::promise<void> done;
    worker.post([&] {
      // Both fields are set before the first resume, because a VU counts down and may signal as
      // soon as it has run.
      bench.remaining = k_vus;
      bench.batch_done = &done;
      // The tokens are moved out first because resumed VUs push new ones into the gate, which
      // could invalidate a loop over it. A moved-from vector has no guaranteed content, hence the
      // clear.
      std::vector<ParkToken> tokens = std::move(bench.gate);
      bench.gate.clear();
      for (ParkToken& token : tokens) std::move(token).resume();
    });
    done.get_future().get();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One benchmark iteration is 100 times 100, or 10,000 round trips. Fifty of them in one second
  // give 2 microseconds each.
  const double round_trips = static_cast<double>(state.iterations()) * k_vus * k_parks_per_batch;
  const double microseconds = std::chrono::duration<double, std::micro>(elapsed).count() / round_trips;
  state.counters["us_per_round_trip"] = microseconds;
  std::printf("%s: %d VUs on one worker, %.3f us per park-and-resume round trip\n",
              from_script ? "from script" : "from C++", k_vus, microseconds);
  worker.stop();
}

// Park and resume of 100 VUs on one worker, from C++ inside the fiber.
void BM_ParkRoundTrip(benchmark::State& state) { run_park_round_trips(state, false); }
BENCHMARK(BM_ParkRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, each park called from a script through a native function.
void BM_ParkRoundTripFromScript(benchmark::State& state) { run_park_round_trips(state, true); }
BENCHMARK(BM_ParkRoundTripFromScript)->Unit(benchmark::kMillisecond)->UseRealTime();

// Creating VUs (isolate, context, fiber) that then park idle; time and resident memory per VU.
void BM_CreateIdleVus(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double milliseconds_per_vu = 0;
  double resident_kib_per_vu = 0;
  for (auto _ : state) {
    VuWorker worker(0);
    // Warm the platform and the worker first, so the figures are per VU.
    worker.spawn([](JsLock&) {}).wait();
    const long resident_before = resident_bytes();
    std::promise<void> all_idle;
    // A plain int is enough, as only fibers on the one worker thread change it.
    int idle = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < count; ++index) {
      worker.spawn([&](JsLock& js) {
        if (++idle == count) all_idle.set_value();
        // Waking after an hour just sleeps again; only termination, brought about by the stop
        // below, ends the fiber.
        while (vexa::js::sleep_for(js, std::chrono::hours(1)) != ParkResult::terminated) {
        }
      });
    }
    all_idle.get_future().get();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long resident_after = resident_bytes();
    milliseconds_per_vu = std::chrono::duration<double, std::milli>(elapsed).count() / count;
    // Signed arithmetic, so a process that shrank shows a negative figure. Growth of 50 MiB over
    // 200 VUs is 256 KiB each.
    resident_kib_per_vu = static_cast<double>(resident_after - resident_before) / 1024.0 / count;
    worker.stop();
  }
  state.counters["ms_per_vu"] = milliseconds_per_vu;
  state.counters["rss_kib_per_idle_vu"] = resident_kib_per_vu;
  std::printf("created %d idle VUs: %.3f ms per VU, %.0f KiB resident per idle VU\n", count, milliseconds_per_vu,
              resident_kib_per_vu);
}
BENCHMARK(BM_CreateIdleVus)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

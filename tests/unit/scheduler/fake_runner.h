/*
 * Stands in for a real runner in scheduler tests. An executor gets a VU from new_vu(), activates
 * it and starts its loop, which then runs on a thread owned by the runner: each iteration is
 * recorded, passed to the test's callback and reported back, and the VU is handed back once its
 * context ends. One mutex guards the list of threads and the recorded calls. The callbacks and the
 * failure setting are read without it, so set them before any VU starts. The fixture at the end
 * ties the runner to a registry, a logger and a sample queue.
 */
#pragma once

// A runner whose VUs run their iteration loops on plain threads (one per activation) and whose
// iterations are a callback the test controls.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "metrics/sample_queue.h"
#include "scheduler/runner.h"
#include "scheduler/test_run_state.h"
#include "support/recording_logger.h"

namespace vexa::scheduler::iteration_testing {

// What one iteration sees.
struct IterationCall {
  std::uint64_t vu_id = 0;
  std::string scenario;
  // The scenario's (local, global) iteration numbers, when the executor hands them out.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> counters;
  // Ends when the executor no longer wants the VU.
  base::Context context = base::Context::background();
};

// Empty for an iteration that returned normally.
using RunOnce = std::function<std::optional<base::Error>(const IterationCall&)>;

class FakeRunner final : public Runner {
 public:
  // The VU threads hold a plain pointer to this runner, so they must end before its members go.
  // This blocks until the context of each activation has ended.
  ~FakeRunner() override { join(); }

  config::Options options() const override { return {}; }
  base::Status set_options(config::Options) override { return {}; }
  bool is_executable(std::string_view) const override { return true; }

  base::Result<std::shared_ptr<InitializedVu>> new_vu(const base::Context&, std::uint64_t local_id,
                                                      std::uint64_t global_id, metrics::SampleQueue&) override {
    // The failure is chosen by global id and comes before the counter, so made_vus counts only the
    // VUs really made. The VU itself keeps just the local id.
    if (fail_vu_global_id && *fail_vu_global_id == global_id) return base::fail("no memory for this VU");
    made_vus.fetch_add(1);
    return std::shared_ptr<InitializedVu>(std::make_shared<Vu>(*this, local_id));
  }

  base::Status setup(const base::Context& context, metrics::SampleQueue&) override {
    // Counted before the hook runs, so a failing setup is counted too. Without a hook, setup
    // succeeds; teardown works the same way.
    setup_calls.fetch_add(1);
    return setup_hook ? setup_hook(context) : base::Status();
  }
  base::Status teardown(const base::Context& context, metrics::SampleQueue&) override {
    teardown_calls.fetch_add(1);
    return teardown_hook ? teardown_hook(context) : base::Status();
  }
  std::optional<std::string> setup_data() const override { return m_setup_data; }
  void set_setup_data(std::optional<std::string> json) override { m_setup_data = std::move(json); }

  // Every iteration seen so far.
  std::vector<IterationCall> calls() const {
    // Returns a copy made under the lock, so a test can look at it while VU threads go on
    // recording.
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Waits for every VU thread; VUs hand themselves back before their thread ends.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_mutex);
      // The threads are moved out under the lock but joined without it: a running loop needs the
      // same mutex in record(), so joining while holding it would deadlock. The swap also leaves
      // the list empty, so a second join() is harmless.
      threads.swap(m_threads);
    }
    for (auto& thread : threads) thread.join();
  }

  // Called from the VU threads with no lock held, so with several VUs it can run in parallel and
  // must guard its own state. When empty, each iteration succeeds at once.
  RunOnce run_once;
  std::function<base::Status(const base::Context&)> setup_hook;
  std::function<base::Status(const base::Context&)> teardown_hook;
  std::optional<std::uint64_t> fail_vu_global_id;
  std::atomic<int> made_vus{0};
  std::atomic<int> setup_calls{0};
  std::atomic<int> teardown_calls{0};

 private:
  class Vu;

  class ActiveFakeVu final : public ActiveVu {
   public:
    ActiveFakeVu(FakeRunner& runner, std::shared_ptr<InitializedVu> vu, VuActivationParams params)
        : m_runner(runner), m_vu(std::move(vu)), m_params(std::move(params)) {}

    void run_iterations(IterationLoop loop) override {
      // The thread gets its own copies and not a pointer to this object, so the ActiveFakeVu may
      // be destroyed while the loop runs. The copied shared pointer keeps the VU alive.
      m_runner.spawn([runner = &m_runner, vu = m_vu, params = m_params, loop = std::move(loop)] {
        // The context is checked first, so once it has ended the loop is not asked for another
        // iteration.
        while (!params.run_context.is_done() && loop.want_next()) {
          IterationCall call{vu->id(), params.scenario, std::nullopt, params.run_context};
          if (params.next_iteration_counters) call.counters = params.next_iteration_counters();
          // Recorded before the callback runs, so calls() also includes an iteration that is still
          // in progress.
          runner->record(call);
          IterationOutcome outcome;
          if (runner->run_once) outcome.error = runner->run_once(call);
          if (!loop.iteration_done(outcome)) break;
        }
        // The end of the loop is reported at once, but the VU is kept until its context ends, even
        // if the loop stopped early. Handing it back comes last, so by then the thread no longer
        // uses it.
        loop.finished();
        params.run_context.wait();
        params.deactivate_callback(vu);
      });
    }

   private:
    FakeRunner& m_runner;
    std::shared_ptr<InitializedVu> m_vu;
    VuActivationParams m_params;
  };

  class Vu final : public InitializedVu {
   public:
    Vu(FakeRunner& runner, std::uint64_t id) : m_runner(runner), m_id(id) {}
    std::uint64_t id() const override { return m_id; }
    std::shared_ptr<ActiveVu> activate(VuActivationParams params) override {
      // shared_from_this() needs a VU already owned by a shared pointer, which new_vu() ensures by
      // using make_shared.
      return std::make_shared<ActiveFakeVu>(m_runner, shared_from_this(), std::move(params));
    }

   private:
    FakeRunner& m_runner;
    std::uint64_t m_id;
  };

  void spawn(std::function<void()> body) {
    std::lock_guard lock(m_mutex);
    m_threads.emplace_back(std::move(body));
  }
  void record(const IterationCall& call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
  }

  mutable std::mutex m_mutex;
  std::vector<std::thread> m_threads;
  std::vector<IterationCall> m_calls;
  std::optional<std::string> m_setup_data;
};

// A test run state over a fresh registry, the fake runner and a recording logger.
struct TestRunFixture {
  // The run state gets pointers to this fixture's own members, so it must not be used after the
  // fixture is gone.
  TestRunFixture() {
    test.runner = &runner;
    test.registry = &registry;
    test.builtin_metrics = metrics::register_builtin_metrics(registry);
    test.run_tags = registry.root_tag_set();
    test.logger = &logger;
  }

  // Every sample of the given metric pushed so far.
  std::vector<metrics::Sample> drain(const metrics::Metric* metric) {
    // Empties the whole queue: samples of other metrics are thrown away, so a second call for
    // another metric finds only what was pushed since. Metrics are matched by address, not by
    // name.
    std::vector<metrics::Sample> found;
    while (std::optional<metrics::SampleContainerPtr> container = samples.try_receive()) {
      for (const metrics::Sample& sample : (*container)->sample_list()) {
        if (sample.metric() == metric) found.push_back(sample);
      }
    }
    return found;
  }

  metrics::Registry registry;
  test_support::RecordingLogger logger;
  // Declared after the registry and the logger, so it is destroyed first and joins its threads
  // while both still exist.
  FakeRunner runner;
  TestRunState test;
  metrics::SampleQueue samples{10000};
};

}  // namespace vexa::scheduler::iteration_testing

#pragma once

// Fake VUs for executor tests: each VU lives on one of two small event-loop threads, as real VUs
// live on their workers, and an iteration is a timer on that loop, so hundreds of VUs cost no
// thread and an iteration ends early, interrupted, when its run context ends.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/field_logger.h"
#include "base/logger.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "metrics/sample_queue.h"
#include "scenarios/execution_tuple.h"
#include "scheduler/execution_state.h"
#include "scheduler/runner.h"
#include "scheduler/test_run_state.h"
#include "support/recording_logger.h"

namespace vexa::scheduler::testing {

using SteadyTime = std::chrono::steady_clock::time_point;

// One thread running tasks in time order; the stand-in for a VU worker's event loop.
class FakeVuWorker {
 public:
  FakeVuWorker() : m_thread([this] { loop(); }) {}
  ~FakeVuWorker() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

  void post(std::function<void()> task) { post_at(std::chrono::steady_clock::now(), std::move(task)); }
  void post_at(SteadyTime when, std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      m_tasks.emplace(std::make_pair(when, m_sequence++), std::move(task));
    }
    m_wake.notify_all();
  }

 private:
  void loop() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
      if (m_tasks.empty()) {
        m_wake.wait(lock);
        continue;
      }
      auto first = m_tasks.begin();
      if (first->first.first > std::chrono::steady_clock::now()) {
        m_wake.wait_until(lock, first->first.first);
        continue;
      }
      std::function<void()> task = std::move(first->second);
      m_tasks.erase(first);
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::multimap<std::pair<SteadyTime, std::uint64_t>, std::function<void()>> m_tasks;
  std::uint64_t m_sequence = 0;
  bool m_stopping = false;
  std::thread m_thread;
};

// One iteration as the fake script saw it.
struct IterationRecord {
  std::uint64_t vu_id = 0;
  SteadyTime start{};
  std::uint64_t scenario_iteration = 0;
  std::uint64_t global_iteration = 0;
};

// What every fake VU runs: iterations of a given length, plus what the test wants to observe.
class FakeScript {
 public:
  // How long iteration number n (of the VU, from 0) of the VU takes.
  std::function<std::chrono::nanoseconds(std::uint64_t vu_id, std::uint64_t vu_iteration)> iteration_duration =
      [](std::uint64_t, std::uint64_t) { return std::chrono::milliseconds(10); };
  // An error for an iteration to end with; none by default.
  std::function<std::optional<base::Error>(std::uint64_t vu_id, std::uint64_t vu_iteration)> iteration_error =
      [](std::uint64_t, std::uint64_t) { return std::nullopt; };

  void iteration_started(IterationRecord record) {
    const std::int64_t now_running = ++m_running;
    std::int64_t seen = m_most_running.load();
    while (now_running > seen && !m_most_running.compare_exchange_weak(seen, now_running)) {
    }
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
  }
  void iteration_ended(bool interrupted) {
    if (interrupted) ++m_interrupted;
    {
      std::lock_guard lock(m_mutex);
      --m_running;
    }
    m_changed.notify_all();
  }

  // Waits until at least `started` iterations began and none runs; false when the limit passed
  // first (a test failure, not a timing: the limit only keeps a broken executor from hanging).
  bool wait_until_idle_after(std::size_t started, std::chrono::nanoseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_records.size() >= started && m_running.load() == 0; });
  }

  std::vector<IterationRecord> records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
  }
  std::int64_t running() const { return m_running.load(); }
  std::int64_t most_running() const { return m_most_running.load(); }
  std::int64_t interrupted() const { return m_interrupted.load(); }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<IterationRecord> m_records;
  std::atomic<std::int64_t> m_running{0};
  std::atomic<std::int64_t> m_most_running{0};
  std::atomic<std::int64_t> m_interrupted{0};
};

class FakeVu;

// One activation of a fake VU; touched only on its worker, apart from the loop counters.
struct FakeActivation {
  VuActivationParams params;
  IterationLoop loop;
  bool in_iteration = false;
  std::uint64_t iteration_token = 0;
  bool deactivated = false;
  std::atomic<std::uint64_t> loops_requested{0};
  std::uint64_t loops_finished = 0;
};

class FakeActiveVu final : public ActiveVu {
 public:
  FakeActiveVu(std::shared_ptr<FakeVu> vu, std::shared_ptr<FakeActivation> activation)
      : m_vu(std::move(vu)), m_activation(std::move(activation)) {}
  void run_iterations(IterationLoop loop) override;

 private:
  std::shared_ptr<FakeVu> m_vu;
  std::shared_ptr<FakeActivation> m_activation;
};

class FakeVu final : public InitializedVu {
 public:
  FakeVu(std::uint64_t id, FakeVuWorker& worker, FakeScript& script) : m_id(id), m_worker(worker), m_script(script) {}

  std::uint64_t id() const override { return m_id; }

  std::shared_ptr<ActiveVu> activate(VuActivationParams params) override {
    auto activation = std::make_shared<FakeActivation>();
    activation->params = std::move(params);
    auto self = std::static_pointer_cast<FakeVu>(shared_from_this());
    ++m_activations;
    activation->params.run_context.on_done(
        [self, activation] { self->m_worker.post([self, activation] { self->context_ended(activation); }); });
    return std::make_shared<FakeActiveVu>(self, activation);
  }

  std::int64_t activations() const { return m_activations.load(); }

  // Worker side of run_iterations.
  void begin_loop(const std::shared_ptr<FakeActivation>& activation, IterationLoop loop) {
    activation->loop = std::move(loop);
    step(activation);
  }

  FakeVuWorker& worker() { return m_worker; }

 private:
  void step(const std::shared_ptr<FakeActivation>& activation) {
    if (activation->params.run_context.is_done() || !activation->loop.want_next()) {
      finish_loop(activation);
      return;
    }
    IterationRecord record;
    record.vu_id = m_id;
    record.start = std::chrono::steady_clock::now();
    if (activation->params.next_iteration_counters) {
      std::tie(record.scenario_iteration, record.global_iteration) = activation->params.next_iteration_counters();
    }
    const std::uint64_t vu_iteration = m_iterations++;
    m_script.iteration_started(record);
    activation->in_iteration = true;
    const std::uint64_t token = ++activation->iteration_token;
    auto self = std::static_pointer_cast<FakeVu>(shared_from_this());
    m_worker.post_at(record.start + m_script.iteration_duration(m_id, vu_iteration),
                     [self, activation, token, vu_iteration] { self->end_iteration(activation, token, vu_iteration); });
  }

  void end_iteration(const std::shared_ptr<FakeActivation>& activation, std::uint64_t token,
                     std::uint64_t vu_iteration) {
    if (!activation->in_iteration || activation->iteration_token != token) return;
    activation->in_iteration = false;
    const bool interrupted = activation->params.run_context.is_done();
    m_script.iteration_ended(interrupted);
    IterationOutcome outcome;
    if (interrupted) {
      outcome.error = base::context_canceled_error();
    } else {
      outcome.error = m_script.iteration_error(m_id, vu_iteration);
    }
    const bool go_on = activation->loop.iteration_done(outcome);
    if (!go_on || interrupted) {
      finish_loop(activation);
      return;
    }
    step(activation);
  }

  void context_ended(const std::shared_ptr<FakeActivation>& activation) {
    if (activation->in_iteration) {
      end_iteration(activation, activation->iteration_token, 0);
    } else if (activation->loops_requested.load() == activation->loops_finished) {
      deactivate(activation);
    }
  }

  void finish_loop(const std::shared_ptr<FakeActivation>& activation) {
    IterationLoop loop = std::move(activation->loop);
    activation->loop = {};
    ++activation->loops_finished;
    if (loop.finished) loop.finished();
    if (activation->params.run_context.is_done() && activation->loops_requested.load() == activation->loops_finished) {
      deactivate(activation);
    }
  }

  void deactivate(const std::shared_ptr<FakeActivation>& activation) {
    if (activation->deactivated) return;
    activation->deactivated = true;
    auto callback = std::move(activation->params.deactivate_callback);
    if (callback) callback(shared_from_this());
  }

  std::uint64_t m_id;
  FakeVuWorker& m_worker;
  FakeScript& m_script;
  std::uint64_t m_iterations = 0;
  std::atomic<std::int64_t> m_activations{0};
};

inline void FakeActiveVu::run_iterations(IterationLoop loop) {
  ++m_activation->loops_requested;
  m_vu->worker().post([vu = m_vu, activation = m_activation, loop = std::move(loop)]() mutable {
    vu->begin_loop(activation, std::move(loop));
  });
}

// Makes fake VUs on two workers; making one can be slowed down to show a slow initialisation.
class FakeRunner final : public Runner {
 public:
  explicit FakeRunner(FakeScript& script) : m_script(script) {}

  config::Options options() const override { return {}; }
  base::Status set_options(config::Options) override { return {}; }
  bool is_executable(std::string_view) const override { return true; }

  base::Result<std::shared_ptr<InitializedVu>> new_vu(const base::Context& context, std::uint64_t local_id,
                                                      std::uint64_t, metrics::SampleQueue&) override {
    ++m_vus_made;
    // A slow initialisation, which the context cuts short.
    if (init_delay > std::chrono::nanoseconds(0) && context.wait_for(init_delay)) {
      return base::fail("VU initialisation cancelled");
    }
    return std::make_shared<FakeVu>(local_id, m_workers[local_id % 2], m_script);
  }

  base::Status setup(const base::Context&, metrics::SampleQueue&) override { return {}; }
  base::Status teardown(const base::Context&, metrics::SampleQueue&) override { return {}; }
  std::optional<std::string> setup_data() const override { return std::nullopt; }
  void set_setup_data(std::optional<std::string>) override {}

  std::int64_t vus_made() const { return m_vus_made.load(); }

  std::chrono::nanoseconds init_delay{0};

 private:
  FakeScript& m_script;
  FakeVuWorker m_workers[2];
  std::atomic<std::int64_t> m_vus_made{0};
};

// Everything an executor needs around it: registry, test state, execution state with a pool of
// fake VUs, and a sample queue large enough never to block.
class FakeExecutionEnvironment {
 public:
  explicit FakeExecutionEnvironment(std::uint64_t planned_vus, std::uint64_t possible_vus = 0,
                                    scenarios::ExecutionTuple tuple = scenarios::ExecutionTuple())
      : runner(script) {
    test.runner = &runner;
    test.registry = &registry;
    test.builtin_metrics = metrics::register_builtin_metrics(registry);
    test.run_tags = registry.root_tag_set();
    test.logger = &logger;
    state = std::make_unique<ExecutionState>(test, std::move(tuple), planned_vus, std::max(planned_vus, possible_vus));
    // A missing VU is reported quickly rather than after the default two seconds.
    state->set_planned_vu_wait(std::chrono::milliseconds(20));
    for (std::uint64_t index = 0; index < planned_vus; ++index) state->add_initialized_vu(make_vu());
    state->set_init_vu_function([this](const base::Context& context, base::Logger&) -> base::Result<VuPointer> {
      auto [local, global] = state->get_unique_vu_identifiers();
      return runner.new_vu(context, local, global, samples);
    });
  }

  // A scenario logger that writes into the recording logger.
  std::shared_ptr<base::Logger> scenario_logger() {
    return std::make_shared<base::FieldLogger>(logger, base::LogFields{});
  }

  VuPointer make_vu() {
    auto [local, global] = state->get_unique_vu_identifiers();
    return *runner.new_vu(base::Context::background(), local, global, samples);
  }

  // Every sample of a metric taken off the queue so far (the queue is drained by this call).
  std::vector<metrics::Sample> drain(metrics::Metric* metric) {
    while (auto container = samples.try_receive()) {
      for (const metrics::Sample& sample : (*container)->sample_list()) m_drained.push_back(sample);
    }
    std::vector<metrics::Sample> result;
    for (const metrics::Sample& sample : m_drained) {
      if (sample.metric() == metric) result.push_back(sample);
    }
    return result;
  }
  double dropped_iterations() {
    double sum = 0;
    for (const metrics::Sample& sample : drain(test.builtin_metrics.dropped_iterations)) sum += sample.value;
    return sum;
  }

  metrics::Registry registry;
  test_support::RecordingLogger logger;
  FakeScript script;
  FakeRunner runner;
  TestRunState test;
  metrics::SampleQueue samples{100'000};
  std::unique_ptr<ExecutionState> state;

 private:
  std::vector<metrics::Sample> m_drained;
};

}  // namespace vexa::scheduler::testing

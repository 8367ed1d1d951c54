#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/logger.h"
#include "js/engine/vu_worker.h"
#include "js/run/bundle.h"
#include "js/run/vu_state.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "scheduler/runner.h"
#include "scheduler/test_status.h"

namespace vexa::js {

class ScriptVu;

// What a script runner is made from: the bundle and the run's shared pieces.
struct ScriptRunnerSettings {
  std::unique_ptr<Bundle> bundle;
  base::Logger* logger = nullptr;
  metrics::Registry* registry = nullptr;
  const metrics::BuiltinMetrics* builtin_metrics = nullptr;
  scheduler::TestStatus* test_status = nullptr;
  // The run's environment variables: every activation's __ENV starts from them.
  std::map<std::string, std::string> environment;
  // Where `console` writes in every VU instead of the run's logger (the console output file).
  std::shared_ptr<base::Logger> console_logger;
  // VU workers; 0 means one per usable core.
  std::size_t worker_count = 0;
  // How long an iteration waits for the subscribers of its IterStart and IterEnd at most.
  std::chrono::nanoseconds iteration_event_limit = std::chrono::minutes(30);
};

// The script side of a run: makes VUs on the VU workers, runs setup and teardown with their time
// limits, and keeps the setup data they share.
class ScriptRunner final : public scheduler::Runner {
 public:
  static base::Result<std::unique_ptr<ScriptRunner>> create(ScriptRunnerSettings settings);
  // Stops every VU and the workers.
  ~ScriptRunner() override;

  config::Options options() const override;
  base::Status set_options(config::Options options) override;
  bool is_executable(std::string_view exported_name) const override;
  base::Result<std::shared_ptr<scheduler::InitializedVu>> new_vu(const base::Context& context, std::uint64_t local_id,
                                                                 std::uint64_t global_id,
                                                                 metrics::SampleQueue& samples) override;
  base::Status setup(const base::Context& context, metrics::SampleQueue& samples) override;
  base::Status teardown(const base::Context& context, metrics::SampleQueue& samples) override;
  std::optional<std::string> setup_data() const override;
  void set_setup_data(std::optional<std::string> json) override;

  const Bundle& bundle() const { return *m_settings.bundle; }
  base::Logger& logger() const { return *m_settings.logger; }
  const metrics::BuiltinMetrics* builtin_metrics() const { return m_settings.builtin_metrics; }
  scheduler::TestStatus* test_status() const { return m_settings.test_status; }
  std::chrono::nanoseconds iteration_event_limit() const { return m_settings.iteration_event_limit; }
  // The scheduler's state, which the VUs made from now on (and setup, teardown) can read.
  void set_execution_state(const scheduler::ExecutionState* state) { m_execution_state = state; }
  const scheduler::ExecutionState* execution_state() const { return m_execution_state; }
  const std::map<std::string, std::string>& environment() const { return m_settings.environment; }
  // The root tag set with the `tags` option's entries.
  metrics::TagSet run_tags() const;

  // Work done inside a VU 0 made for one call (setup, teardown, handleSummary): its runtime after a
  // full init stage and its state, on a VU worker.
  using FreshVuWork = std::function<base::Status(JsLock& js, BundleInstance& instance, VuState& state)>;
  // Makes that VU on the context, runs the work in it and drops it; blocks the calling thread (never
  // a VU worker). A non-empty group becomes the group tag of its samples.
  base::Status run_in_fresh_vu(const base::Context& context, metrics::SampleQueue& samples, std::string_view group,
                               const FreshVuWork& work);

 private:
  explicit ScriptRunner(ScriptRunnerSettings settings);
  VuWorker& next_worker();
  // Runs setup or teardown on a VU 0 of its own; the result is the function's value as JSON text.
  base::Result<std::optional<std::string>> run_part(const base::Context& context, metrics::SampleQueue& samples,
                                                    std::string_view name, std::optional<std::string> argument_json);

  ScriptRunnerSettings m_settings;
  const scheduler::ExecutionState* m_execution_state = nullptr;
  VuWorkerPool m_workers;
  std::atomic<std::size_t> m_next_worker{0};
  mutable std::mutex m_mutex;
  metrics::TagSet m_run_tags;
  std::optional<std::string> m_setup_data;
};

// The error of setup, teardown or handleSummary running past its time limit.
base::Error part_timeout_error(std::string_view part, std::chrono::nanoseconds limit);

}  // namespace vexa::js

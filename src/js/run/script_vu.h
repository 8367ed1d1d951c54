#pragma once

#include <v8.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "js/engine/vu_mailbox.h"
#include "js/run/bundle.h"
#include "js/run/vu_state.h"
#include "scheduler/runner.h"

namespace vexa::js {

class ScriptRunner;
class ActiveScriptVu;

// One VU of a script run: a fiber on a VU worker that owns an initialised runtime and runs what
// executors post to it through its mailbox. Made by ScriptRunner::new_vu; lives until the run ends.
class ScriptVu final : public scheduler::InitializedVu {
 public:
  // The VU keeps its own handle on the sample queue: the caller's may live only for the call.
  ScriptVu(ScriptRunner& runner, VuWorker& worker, std::uint64_t local_id, std::uint64_t global_id,
           metrics::SampleQueue samples);

  std::uint64_t id() const override { return m_local_id; }
  std::uint64_t global_id() const { return m_global_id; }
  std::shared_ptr<scheduler::ActiveVu> activate(scheduler::VuActivationParams params) override;

  VuMailbox& mailbox() { return *m_mailbox; }
  VuHandle handle() const { return m_handle; }
  // The VU's own bus, where each iteration announces its start and end; subscribe from any thread.
  base::EventBus& local_events() const { return *m_local_events; }

 private:
  friend class ScriptRunner;
  friend class ActiveScriptVu;

  // The fiber's whole life: the init stage, then the mailbox until the run stops.
  void live(JsLock& js, const base::Context& context, const std::function<void(base::Status)>& ready);
  // Worker thread: binds the runtime to the activation.
  void apply_activation(JsLock& js, ActiveScriptVu& active);
  // Worker thread: one iteration of the active scenario.
  scheduler::IterationOutcome run_once(JsLock& js, ActiveScriptVu& active);
  void set_global(JsLock& js, std::string_view name, v8::Local<v8::Value> value);
  void set_global(JsLock& js, v8::Local<v8::String> name, v8::Local<v8::Value> value);
  // Announces IterStart or IterEnd on the local bus and parks until its subscribers answered, at
  // most the runner's limit and not past the run context; a failed wait is only logged.
  void announce_iteration(JsLock& js, const ActiveScriptVu& active, base::EventType type,
                          const std::optional<base::Error>& error);

  ScriptRunner& m_runner;
  VuWorker& m_worker;
  const std::uint64_t m_local_id;
  const std::uint64_t m_global_id;
  // Where the VU's samples go; its state points here.
  metrics::SampleQueue m_samples;
  std::shared_ptr<VuMailbox> m_mailbox;
  VuHandle m_handle;
  // Set before new_vu returns; owned by the runtime's bundle instance.
  base::EventBus* m_local_events = nullptr;

  // Worker thread only, from here on. The state is declared first so that it outlives the
  // instance, whose modules (HTTP transports among them) keep pointers into it.
  std::unique_ptr<VuState> m_state;
  std::unique_ptr<BundleInstance> m_instance;
  std::int64_t m_iteration = -1;
  std::map<std::string, std::uint64_t> m_scenario_iterations;
  // The setup data as a script value, made on the first iteration and shared by the later ones.
  bool m_setup_data_made = false;
  v8::Global<v8::Value> m_setup_data;
  // "__ITER", set on every iteration: internalised once.
  v8::Global<v8::String> m_iteration_key;
};

// A VU lent to one scenario until its run context ends.
class ActiveScriptVu final : public scheduler::ActiveVu, public std::enable_shared_from_this<ActiveScriptVu> {
 public:
  ActiveScriptVu(std::shared_ptr<ScriptVu> vu, scheduler::VuActivationParams params);
  ~ActiveScriptVu() override;

  void run_iterations(scheduler::IterationLoop loop) override;

 private:
  friend class ScriptVu;
  // Worker thread: hands the VU back once its activation ended and no loop runs.
  void deactivate_if_done();

  std::shared_ptr<ScriptVu> m_vu;
  scheduler::VuActivationParams m_params;
  base::Context::CallbackId m_watcher = 0;
  // Set while an iteration runs, so the end of the activation interrupts only a running script.
  std::atomic<bool> m_busy{false};
  // Worker thread only.
  bool m_ended = false;
  bool m_looping = false;
  bool m_deactivated = false;
  std::uint64_t m_scenario_local_iteration = UINT64_MAX;
  std::uint64_t m_scenario_global_iteration = UINT64_MAX;
};

}  // namespace vexa::js

/*
 * Runs one VU on a fiber of its own. live() builds the runtime and state there, answers the
 * waiting creator and then serves the mailbox until the VU ends. Activations, iteration loops and
 * the end of an activation arrive as mailbox tasks, so script state is touched on the fiber,
 * whichever thread asked. An activation is handed back once its run context has ended and its loop
 * has stopped, in whichever order these happen.
 */
#include "js/run/script_vu.h"

#include <chrono>
#include <string>
#include <vector>

#include "base/message_format.h"
#include "js/engine/runtime.h"
#include "js/engine/vu_event_wait.h"
#include "js/engine/vu_fiber_sleep.h"
#include "js/engine/vu_worker.h"
#include "js/run/exported_function_call.h"
#include "js/run/script_runner.h"

namespace vexa::js {

namespace {

// The scenario's variables are written last and win: a run with A=1, B=2 and a scenario with B=3
// give A=1, B=3. The object is new for each activation, so a script's changes to an earlier __ENV
// are not carried over.
v8::Local<v8::Object> environment_object(JsLock& js, const std::map<std::string, std::string>& run,
                                         const std::map<std::string, std::string>& scenario) {
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  for (const auto* layer : {&run, &scenario}) {
    for (const auto& [name, value] : *layer) (void)object->Set(js.context, js.string(name), js.string(value)).IsJust();
  }
  return object;
}

}  // namespace

ScriptVu::ScriptVu(ScriptRunner& runner, VuWorker& worker, std::uint64_t local_id, std::uint64_t global_id,
                   metrics::SampleQueue samples)
    : m_runner(runner),
      m_worker(worker),
      m_local_id(local_id),
      m_global_id(global_id),
      m_samples(std::move(samples)),
      m_mailbox(std::make_shared<VuMailbox>(worker)) {}

// This call spans the VU's whole life on its fiber. `ready` is called once on either path, because
// new_vu blocks on it.
void ScriptVu::live(JsLock& js, const base::Context& context, const std::function<void(base::Status)>& ready) {
  auto instance = m_runner.bundle().instantiate_in_fiber(js, context, m_local_id);
  if (!instance) {
    ready(base::fail(instance.error()));
    return;
  }
  m_instance = std::move(*instance);
  // Points into the instance, so it is valid for as long as m_instance is held.
  m_local_events = &m_instance->local_events();
  metrics::TagsAndMeta run_tags;
  run_tags.tags = m_runner.run_tags();
  m_state = std::make_unique<VuState>(m_runner.bundle().options(), std::move(run_tags));
  m_state->builtin_metrics = m_runner.builtin_metrics();
  m_state->logger = &m_runner.logger();
  m_state->samples = &m_samples;
  m_state->vu_id = m_local_id;
  m_state->vu_id_global = m_global_id;
  m_state->test_status = m_runner.test_status();
  m_state->execution_state = m_runner.execution_state();
  // The state ends the init stage for `open` and `require`.
  m_instance->runtime().vu().set_state(m_state.get());
  ready({});

  // Stays here while the VU is in use; the lines below are its teardown.
  m_mailbox->run(js);

  // Script handles go before the runtime, inside the isolate.
  m_setup_data.Reset();
  m_iteration_key.Reset();
  // Detached first, so the runtime does not hold the state while it is being destroyed.
  m_instance->runtime().vu().set_state(nullptr);
  m_instance.reset();
}

std::shared_ptr<scheduler::ActiveVu> ScriptVu::activate(scheduler::VuActivationParams params) {
  auto self = std::static_pointer_cast<ScriptVu>(shared_from_this());
  if (params.exec.empty()) params.exec = "default";
  auto active = std::make_shared<ActiveScriptVu>(self, std::move(params));
  // Posted before the watcher is registered, so this task is queued ahead of the one that ends the
  // activation, even when the context ends at once.
  m_mailbox->post([active](JsLock& js) { active->m_vu->apply_activation(js, *active); });
  // The end of the activation interrupts a running iteration at once (computing or parked), then
  // hands the VU back from its own task once no iteration runs.
  active->m_watcher = active->m_params.run_context.on_done([active] {
    // Asked just while an iteration is running. That iteration may still finish between this check
    // and the request, which then stays pending; apply_activation clears such a leftover.
    if (active->m_busy.load()) active->m_vu->m_handle.request_termination();
    // Posted instead of done here, because m_ended is read together with m_looping and
    // m_deactivated, which are changed on the VU's fiber.
    active->m_vu->m_mailbox->post([active](JsLock&) {
      active->m_ended = true;
      active->deactivate_if_done();
    });
  });
  return active;
}

void ScriptVu::set_global(JsLock& js, std::string_view name, v8::Local<v8::Value> value) {
  set_global(js, js.string(name), value);
}

// Takes a ready-made name so that a kept key can be reused without building the string again. A
// refused or throwing assignment is logged and does not stop the iteration.
void ScriptVu::set_global(JsLock& js, v8::Local<v8::String> name, v8::Local<v8::Value> value) {
  if (!js.context->Global()->Set(js.context, name, value).FromMaybe(false)) {
    m_runner.logger().error(base::format_message("error setting %s in the VU's runtime", js.text(name)));
  }
}

void ScriptVu::apply_activation(JsLock& js, ActiveScriptVu& active) {
  VuFiber& fiber = VuFiber::of(js);
  // Drops an interruption meant for the previous activation, which would otherwise hit the first
  // iteration of this one. A request to stop the VU itself must survive.
  if (fiber.termination_requested() && !fiber.stop_requested()) fiber.cancel_termination(js);
  const scheduler::VuActivationParams& params = active.m_params;
  set_global(js, "__ENV", environment_object(js, m_runner.environment(), params.env));

  const metrics::SystemTagSet& system_tags = enabled_system_tags(m_state->options);
  metrics::TagSet tags = m_runner.run_tags();
  for (const auto& [key, value] : params.tags) tags = tags.with(key, value);
  // Tags and metadata are replaced, not extended, so nothing from the previous scenario remains on
  // later samples.
  m_state->tags.modify([&](metrics::TagsAndMeta& current) {
    current.tags = tags;
    current.metadata.reset();
    current.set_system_tag_or_meta_if_enabled(&system_tags, metrics::SystemTag::vu, std::to_string(m_local_id));
    current.set_system_tag_or_meta_if_enabled(&system_tags, metrics::SystemTag::iter, std::to_string(m_iteration));
    current.set_system_tag_or_meta_if_enabled(&system_tags, metrics::SystemTag::group, "");
    current.set_system_tag_or_meta_if_enabled(&system_tags, metrics::SystemTag::scenario, params.scenario);
  });
  m_instance->runtime().vu().set_context(params.run_context);
  m_state->scenario = params.scenario;

  auto* vu = this;
  const std::string scenario = params.scenario;
  ActiveScriptVu* active_vu = &active;
  // Looks the count up at each call, with the scenario's name copied into the function. It gives 0
  // both before and during the first iteration.
  m_state->scenario_vu_iteration = [vu, scenario] {
    auto found = vu->m_scenario_iterations.find(scenario);
    return found == vu->m_scenario_iterations.end() ? std::uint64_t{0} : found->second;
  };
  m_state->scenario_local_iteration = [active_vu] { return active_vu->m_scenario_local_iteration; };
  m_state->scenario_global_iteration = [active_vu] { return active_vu->m_scenario_global_iteration; };
}

// Script errors come back in the outcome. An exec name that is not exported throws instead, so it
// has to be checked before the VU is activated.
scheduler::IterationOutcome ScriptVu::run_once(JsLock& js, ActiveScriptVu& active) {
  // An iteration's handles end with it: left to the loop's scope they would pile up for the whole
  // run, and every collection visits them all.
  v8::HandleScope handles(js.isolate);
  const scheduler::VuActivationParams& params = active.m_params;
  scheduler::IterationOutcome outcome;
  // An iteration refused here is not counted and announces no events.
  if (params.run_context.is_done()) {
    outcome.error = *params.run_context.cause();
    return outcome;
  }

  if (!m_setup_data_made) {
    // Set before the data is read, so this is tried once per VU and setup data stored later is not
    // picked up. The iterations share the one parsed value, so a change a script makes to it is
    // visible to the next iteration.
    m_setup_data_made = true;
    if (auto json = m_runner.setup_data()) {
      v8::TryCatch try_catch(js.isolate);
      v8::Local<v8::Value> value;
      if (!v8::JSON::Parse(js.context, js.string(*json)).ToLocal(&value)) {
        outcome.error = base::Error(base::format_message(
            "error unmarshaling setup data for the iteration from JSON: %s", js.text(try_catch.Exception())));
        return outcome;
      }
      m_setup_data.Reset(js.isolate, value);
    }
  }

  v8::Local<v8::Function> function = m_instance->callable_export(js, params.exec);
  if (function.IsEmpty())
    throw std::logic_error(base::format_message("function '%s' not found in exports", params.exec));

  // Counts across all activations of this VU, unlike the scenario counters below.
  ++m_iteration;
  m_state->iteration = m_iteration;
  auto [entry, first] = m_scenario_iterations.try_emplace(params.scenario, 0);
  // A scenario's first iteration inserts 0 and leaves it; the second makes it 1, the third 2.
  if (!first) ++entry->second;
  if (params.next_iteration_counters) {
    std::tie(active.m_scenario_local_iteration, active.m_scenario_global_iteration) = params.next_iteration_counters();
  }
  // The key is made once and kept in a persistent handle, as this global is set in every
  // iteration.
  if (m_iteration_key.IsEmpty()) m_iteration_key.Reset(js.isolate, js.internalized_string("__ITER"));
  set_global(js, m_iteration_key.Get(js.isolate), v8::Number::New(js.isolate, static_cast<double>(m_iteration)));

  announce_iteration(js, active, base::EventType::iter_start, std::nullopt);
  // Made after IterStart was answered: when the run ended during that wait, the iteration context
  // is done from the start, while one made before might not have heard of the end yet.
  base::Context iteration_context = params.run_context.with_cancel();
  m_instance->runtime().vu().set_context(iteration_context);

  std::vector<v8::Local<v8::Value>> arguments{m_setup_data.IsEmpty() ? v8::Local<v8::Value>(v8::Undefined(js.isolate))
                                                                     : m_setup_data.Get(js.isolate)};
  ExportedCallResult result = call_exported_function(js, *m_instance, *m_state, iteration_context, CallKind::iteration,
                                                     function, arguments, m_runner.bundle().source_maps());
  if (!result.status) outcome.error = result.status.error();
  // Sent after failed iterations too, with their error, and before the rest below. The time spent
  // waiting for subscribers is not part of result.duration.
  announce_iteration(js, active, base::EventType::iter_end, outcome.error);

  if (result.complete && m_state->options.min_iteration_duration.valid()) {
    // With a minimum of 1 s and a call of 300 ms, the VU rests for 700 ms. An interrupted
    // iteration gets no rest.
    const auto rest = m_state->options.min_iteration_duration.value() - result.duration;
    if (rest > std::chrono::nanoseconds::zero() && !params.run_context.is_done()) {
      if (sleep_for(js, rest) == ParkResult::terminated) {
        VuFiber& fiber = VuFiber::of(js);
        // The iteration was already complete when the rest was cut short, so the interruption is
        // withdrawn and the outcome stands.
        if (!fiber.stop_requested()) fiber.cancel_termination(js);
      }
    }
  }
  iteration_context.cancel();
  // The iteration's context is done by now, so the runtime goes back to the activation's.
  m_instance->runtime().vu().set_context(params.run_context);
  return outcome;
}

void ScriptVu::announce_iteration(JsLock& js, const ActiveScriptVu& active, base::EventType type,
                                  const std::optional<base::Error>& error) {
  // The usual VU has no subscriber: one atomic read, and nothing is built or allocated.
  if (!m_local_events->has_subscribers(type)) return;
  const base::Context wait_context = active.m_params.run_context.with_timeout(m_runner.iteration_event_limit());
  base::Event event{type, base::IterData{m_iteration, m_local_id, active.m_params.scenario, error}, {}};
  // A failed or timed-out wait costs a warning; the iteration carries on.
  base::Status waited = emit_and_wait_in_vu(js, *m_local_events, std::move(event), wait_context);
  wait_context.cancel();
  if (!waited) m_runner.logger().warning(waited.error().message());
  // An end of the activation while IterEnd waited must not hit the next iteration; one during
  // IterStart is left in place, so the iteration it announced is interrupted at once.
  VuFiber& fiber = VuFiber::of(js);
  if (type == base::EventType::iter_end && fiber.termination_requested() && !fiber.stop_requested()) {
    fiber.cancel_termination(js);
  }
}

ActiveScriptVu::ActiveScriptVu(std::shared_ptr<ScriptVu> vu, scheduler::VuActivationParams params)
    : m_vu(std::move(vu)), m_params(std::move(params)) {}

ActiveScriptVu::~ActiveScriptVu() = default;

// Returns at once; the loop runs as one mailbox task, which keeps the activation alive through
// `self`.
void ActiveScriptVu::run_iterations(scheduler::IterationLoop loop) {
  m_vu->m_mailbox->post([self = shared_from_this(), loop = std::move(loop)](JsLock& js) {
    if (self->m_looping) throw std::logic_error("a VU was asked to run two iteration loops at once");
    self->m_looping = true;
    // The context is checked first, so no further iteration is requested from the scheduler after
    // the end.
    while (!self->m_params.run_context.is_done() && loop.want_next()) {
      self->m_busy.store(true);
      scheduler::IterationOutcome outcome = self->m_vu->run_once(js, *self);
      self->m_busy.store(false);
      if (!loop.iteration_done(outcome)) break;
    }
    // Must be cleared before deactivate_if_done, which does nothing while a loop is marked as
    // running.
    self->m_looping = false;
    loop.finished();
    self->deactivate_if_done();
  });
}

void ActiveScriptVu::deactivate_if_done() {
  // Called after the loop and after the end of the context: the later of the two passes this
  // check, and m_deactivated keeps the hand-back to one.
  if (!m_ended || m_looping || m_deactivated) return;
  m_deactivated = true;
  // The counters point into this activation, which may be gone once the VU is handed back.
  m_vu->m_state->scenario_local_iteration = nullptr;
  m_vu->m_state->scenario_global_iteration = nullptr;
  if (m_params.deactivate_callback) m_params.deactivate_callback(m_vu);
}

}  // namespace vexa::js

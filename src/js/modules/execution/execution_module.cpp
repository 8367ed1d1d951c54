#include "js/modules/execution/execution_module.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/message_format.h"
#include "config/options.h"
#include "js/engine/binding_call.h"
#include "js/engine/binding_errors.h"
#include "js/engine/module_helpers.h"
#include "js/modules/execution/live_tags_object.h"
#include "js/run/vu_state.h"
#include "scheduler/execution_state.h"
#include "scheduler/scenario_state.h"
#include "scheduler/test_status.h"

namespace vexa::js::modules {
namespace {

constexpr const char* k_instance_in_init = "getting instance information in the init context is not supported";
constexpr const char* k_scenario_outside_vu = "getting scenario information outside of the VU context is not supported";
constexpr const char* k_options_in_init = "getting test options in the init context is not supported";
constexpr const char* k_vu_in_init = "getting VU information in the init context is not supported";

class ExecutionInstance;

// A property getter: the value, or a failure thrown into the script at the read.
using PropertyGetter = base::Result<v8::Local<v8::Value>> (ExecutionInstance::*)(JsLock& js);

struct BoundGetter {
  ExecutionInstance* instance;
  PropertyGetter getter;
};

// An optional reason's text: absent for undefined and null.
std::optional<std::string> reason_text(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() == 0 || info[0]->IsNullOrUndefined()) return std::nullopt;
  return js.text(info[0]);
}

class ExecutionInstance final : public Instance {
 public:
  explicit ExecutionInstance(VU& vu) : m_vu(vu) {}

  Exports exports(JsLock& js) override {
    v8::Local<v8::Object> root = v8::Object::New(js.isolate);
    define_getter(js, root, "instance", &ExecutionInstance::instance_object);
    define_getter(js, root, "scenario", &ExecutionInstance::scenario_object);
    define_getter(js, root, "test", &ExecutionInstance::test_object);
    define_getter(js, root, "vu", &ExecutionInstance::vu_object);
    Exports exports;
    exports.default_export = root;
    return exports;
  }

 private:
  // An enumerable, non-configurable accessor with a getter only, computed at every read.
  void define_getter(JsLock& js, v8::Local<v8::Object> object, std::string_view name, PropertyGetter getter) {
    object->SetAccessorProperty(js.string(name), getter_function(js, getter), v8::Local<v8::Function>(),
                                v8::DontDelete);
  }
  // One script function per getter and instance, made at its first use: information objects are
  // built at every read, so their getters must not allocate bindings each time.
  v8::Local<v8::Function> getter_function(JsLock& js, PropertyGetter getter) {
    for (const auto& made : m_getters) {
      if (made->getter == getter) return made->function.Get(js.isolate);
    }
    auto made = std::make_unique<MadeGetter>();
    made->getter = getter;
    made->bound = BoundGetter{this, getter};
    v8::Local<v8::Function> function =
        v8::Function::New(js.context, &getter_callback, v8::External::New(js.isolate, &made->bound), 0,
                          v8::ConstructorBehavior::kThrow)
            .ToLocalChecked();
    made->function.Reset(js.isolate, function);
    m_getters.push_back(std::move(made));
    return function;
  }

  static void getter_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
    const auto* bound = static_cast<const BoundGetter*>(info.Data().As<v8::External>()->Value());
    auto value = (bound->instance->*(bound->getter))(js);
    if (!value) {
      throw_error(js, value.error());
      return;
    }
    info.GetReturnValue().Set(*value);
  }
  static void getter_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    binding_detail::run_guarded(info, &getter_body);
  }

  v8::Local<v8::Object> new_information_object(
      JsLock& js, std::initializer_list<std::pair<std::string_view, PropertyGetter>> getters) {
    v8::Local<v8::Object> object = v8::Object::New(js.isolate);
    for (const auto& [name, getter] : getters) define_getter(js, object, name, getter);
    return object;
  }

  const scheduler::ExecutionState* execution_state() const {
    VuState* state = m_vu.state();
    return state == nullptr ? nullptr : state->execution_state;
  }

  // instance

  base::Result<v8::Local<v8::Value>> instance_object(JsLock& js) {
    if (execution_state() == nullptr) return base::fail(InitContextError(k_instance_in_init));
    using State = scheduler::ExecutionState;
    return new_information_object(
        js, {{"currentTestRunDuration", &ExecutionInstance::current_test_run_duration},
             {"iterationsCompleted", &ExecutionInstance::instance_counter<&State::get_full_iteration_count>},
             {"iterationsInterrupted", &ExecutionInstance::instance_counter<&State::get_partial_iteration_count>},
             {"vusActive", &ExecutionInstance::instance_counter<&State::get_currently_active_vus_count>},
             {"vusInitialized", &ExecutionInstance::instance_counter<&State::get_initialized_vus_count>}});
  }
  base::Result<const scheduler::ExecutionState*> required_execution_state() const {
    const scheduler::ExecutionState* state = execution_state();
    if (state == nullptr) return base::fail(InitContextError(k_instance_in_init));
    return state;
  }
  base::Result<v8::Local<v8::Value>> current_test_run_duration(JsLock& js) {
    auto state = required_execution_state();
    if (!state) return base::fail(state.error());
    const auto duration = (*state)->get_current_test_run_duration();
    return v8::Number::New(js.isolate, std::chrono::duration<double, std::milli>(duration).count());
  }
  // One of the execution state's counters, read at the moment of the read.
  template <auto Counter>
  base::Result<v8::Local<v8::Value>> instance_counter(JsLock& js) {
    auto state = required_execution_state();
    if (!state) return base::fail(state.error());
    return number(js, ((*state)->*Counter)());
  }

  // scenario

  base::Result<v8::Local<v8::Value>> scenario_object(JsLock& js) {
    if (m_vu.state() == nullptr) return base::fail(base::Error(k_scenario_outside_vu));
    return new_information_object(js, {{"name", &ExecutionInstance::scenario_name},
                                       {"executor", &ExecutionInstance::scenario_executor},
                                       {"startTime", &ExecutionInstance::scenario_start_time},
                                       {"progress", &ExecutionInstance::scenario_progress},
                                       {"iterationInInstance", &ExecutionInstance::scenario_iteration_in_instance},
                                       {"iterationInTest", &ExecutionInstance::scenario_iteration_in_test}});
  }
  // The scenario the VU runs in now; the outside-VU error when there is none.
  base::Result<std::shared_ptr<const scheduler::ScenarioState>> scenario_state() {
    VuState* state = m_vu.state();
    if (state == nullptr || state->execution_state == nullptr || state->scenario.empty()) {
      return base::fail(base::Error(k_scenario_outside_vu));
    }
    if (!m_scenario || m_scenario->name != state->scenario)
      m_scenario = state->execution_state->scenario_state(state->scenario);
    if (!m_scenario) return base::fail(base::Error(k_scenario_outside_vu));
    return m_scenario;
  }
  base::Result<v8::Local<v8::Value>> scenario_name(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    return v8::Local<v8::Value>(js.string((*scenario)->name));
  }
  base::Result<v8::Local<v8::Value>> scenario_executor(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    return v8::Local<v8::Value>(js.string((*scenario)->executor));
  }
  base::Result<v8::Local<v8::Value>> scenario_start_time(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    const auto since_epoch = (*scenario)->start_time.time_since_epoch();
    return number(js, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  }
  base::Result<v8::Local<v8::Value>> scenario_progress(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    const double fraction = (*scenario)->progress ? (*scenario)->progress().fraction : 0.0;
    return v8::Local<v8::Value>(v8::Number::New(js.isolate, fraction));
  }
  base::Result<v8::Local<v8::Value>> scenario_iteration_in_instance(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    VuState* state = m_vu.state();
    if (!state->scenario_local_iteration) return base::fail(base::Error(k_scenario_outside_vu));
    return number(js, state->scenario_local_iteration());
  }
  base::Result<v8::Local<v8::Value>> scenario_iteration_in_test(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    VuState* state = m_vu.state();
    if (!state->scenario_global_iteration) return base::fail(base::Error(k_scenario_outside_vu));
    return number(js, state->scenario_global_iteration());
  }

  // test

  base::Result<v8::Local<v8::Value>> test_object(JsLock& js) {
    v8::Local<v8::Object> object = v8::Object::New(js.isolate);
    v8::Local<v8::Value> self = v8::External::New(js.isolate, this);
    auto function = [&](v8::FunctionCallback callback) {
      return v8::Function::New(js.context, callback, self, 0, v8::ConstructorBehavior::kThrow).ToLocalChecked();
    };
    const auto attributes = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
    object->DefineOwnProperty(js.context, js.string("abort"), function(&abort_callback), attributes).Check();
    object->DefineOwnProperty(js.context, js.string("fail"), function(&fail_callback), attributes).Check();
    define_getter(js, object, "options", &ExecutionInstance::test_options);
    return v8::Local<v8::Value>(object);
  }

  static void abort_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* self = static_cast<ExecutionInstance*>(info.Data().As<v8::External>()->Value());
    std::string text = "test aborted";
    if (auto reason = reason_text(js, info)) text = base::format_message("%s: %s", text, *reason);
    self->m_vu.interrupt(js, base::Error::interrupt(std::move(text)));
  }
  static void abort_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    binding_detail::run_guarded(info, &abort_body);
  }

  static void fail_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* self = static_cast<ExecutionInstance*>(info.Data().As<v8::External>()->Value());
    VuState* state = self->m_vu.state();
    if (state == nullptr) {
      throw_error(js, base::Error("execution.test.fail() called outside of VU context"));
      return;
    }
    std::string text = "test marked as failed";
    if (auto reason = reason_text(js, info)) text = base::format_message("%s: %s", text, *reason);
    if (state->logger != nullptr) state->logger->error(text);
    if (state->test_status != nullptr) state->test_status->mark_failed();
  }
  static void fail_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    binding_detail::run_guarded(info, &fail_body);
  }

  base::Result<v8::Local<v8::Value>> test_options(JsLock& js) {
    VuState* state = m_vu.state();
    if (state == nullptr) return base::fail(InitContextError(k_options_in_init));
    if (!m_options.IsEmpty()) return v8::Local<v8::Value>(m_options.Get(js.isolate));

    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    config::write_options_json(state->options, json);
    std::string text;
    try {
      text = json.dump();
    } catch (const nlohmann::json::exception& error) {
      return base::fail(base::format_message("failed to encode the lib.Options as json: %s", error.what()));
    }
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Value> parsed;
    if (!v8::JSON::Parse(js.context, js.string(text)).ToLocal(&parsed) || !parsed->IsObject()) {
      return base::fail(script_exception_error(js, try_catch));
    }
    v8::Local<v8::Object> options = parsed.As<v8::Object>();
    // The shortcut options became scenarios; only the scenarios stay.
    for (const char* shortcut : {"vus", "iterations", "duration", "stages"}) {
      options->Delete(js.context, js.string(shortcut)).FromMaybe(false);
    }
    const auto read_only = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
    v8::Local<v8::Value> console_output = v8::Null(js.isolate);
    if (state->options.console_output.valid()) console_output = js.string(state->options.console_output.value());
    v8::Local<v8::Value> local_ips = v8::Null(js.isolate);
    if (state->options.local_ips) local_ips = js.string(state->options.local_ips->text());
    options->DefineOwnProperty(js.context, js.string("consoleOutput"), console_output, read_only).Check();
    options->DefineOwnProperty(js.context, js.string("localIPs"), local_ips, read_only).Check();
    if (auto frozen = freeze_object(js, options); !frozen) return base::fail(frozen.error());
    m_options.Reset(js.isolate, options);
    return v8::Local<v8::Value>(options);
  }

  // vu

  base::Result<v8::Local<v8::Value>> vu_object(JsLock& js) {
    VuState* state = m_vu.state();
    if (state == nullptr) return base::fail(InitContextError(k_vu_in_init));
    v8::Local<v8::Object> object =
        new_information_object(js, {{"idInInstance", &ExecutionInstance::vu_id_in_instance},
                                    {"idInTest", &ExecutionInstance::vu_id_in_test},
                                    {"iterationInInstance", &ExecutionInstance::vu_iteration_in_instance},
                                    {"iterationInScenario", &ExecutionInstance::vu_iteration_in_scenario}});
    v8::Local<v8::Object> tags = new_live_tags_object(js, m_vu, LiveTagsPart::tags);
    object->DefineOwnProperty(js.context, js.string("tags"), tags).Check();
    v8::Local<v8::Object> metrics = v8::Object::New(js.isolate);
    v8::Local<v8::Value> tags_value = tags;
    v8::Local<v8::Function> tags_getter =
        v8::Function::New(
            js.context, [](const v8::FunctionCallbackInfo<v8::Value>& info) { info.GetReturnValue().Set(info.Data()); },
            tags_value, 0, v8::ConstructorBehavior::kThrow)
            .ToLocalChecked();
    metrics->SetAccessorProperty(js.string("tags"), tags_getter, v8::Local<v8::Function>(), v8::DontDelete);
    define_getter(js, metrics, "metadata", &ExecutionInstance::vu_metadata);
    object->DefineOwnProperty(js.context, js.string("metrics"), metrics).Check();
    return v8::Local<v8::Value>(object);
  }
  base::Result<VuState*> required_vu_state() const {
    VuState* state = m_vu.state();
    if (state == nullptr) return base::fail(InitContextError(k_vu_in_init));
    return state;
  }
  base::Result<v8::Local<v8::Value>> vu_id_in_instance(JsLock& js) {
    auto state = required_vu_state();
    if (!state) return base::fail(state.error());
    return number(js, (*state)->vu_id);
  }
  base::Result<v8::Local<v8::Value>> vu_id_in_test(JsLock& js) {
    auto state = required_vu_state();
    if (!state) return base::fail(state.error());
    return number(js, (*state)->vu_id_global);
  }
  base::Result<v8::Local<v8::Value>> vu_iteration_in_instance(JsLock& js) {
    auto state = required_vu_state();
    if (!state) return base::fail(state.error());
    return number(js, (*state)->iteration);
  }
  base::Result<v8::Local<v8::Value>> vu_iteration_in_scenario(JsLock& js) {
    auto state = required_vu_state();
    if (!state) return base::fail(state.error());
    return number(js, (*state)->scenario_vu_iteration ? (*state)->scenario_vu_iteration() : 0);
  }
  base::Result<v8::Local<v8::Value>> vu_metadata(JsLock& js) {
    auto state = required_vu_state();
    if (!state) return base::fail(state.error());
    return v8::Local<v8::Value>(new_live_tags_object(js, m_vu, LiveTagsPart::metadata));
  }

  template <typename Number>
  static v8::Local<v8::Value> number(JsLock& js, Number value) {
    return v8::Number::New(js.isolate, static_cast<double>(value));
  }

  struct MadeGetter {
    PropertyGetter getter;
    BoundGetter bound;
    v8::Global<v8::Function> function;
  };

  VU& m_vu;
  // Getter bindings live as long as the instance, which outlives every script run in its runtime.
  std::vector<std::unique_ptr<MadeGetter>> m_getters;
  std::shared_ptr<const scheduler::ScenarioState> m_scenario;
  v8::Global<v8::Object> m_options;
};

}  // namespace

std::unique_ptr<Instance> ExecutionModule::new_module_instance(JsLock&, VU& vu) {
  return std::make_unique<ExecutionInstance>(vu);
}

}  // namespace vexa::js::modules

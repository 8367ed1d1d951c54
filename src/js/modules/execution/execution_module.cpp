/*
 * Gives scripts a default-export object that reports on the test run, the scenario, the options
 * and the VU they run in. Getters on the root build a fresh information object per read, and that
 * object's own getters then fetch values from the VU's state, ending in a script value or an
 * error. Getter functions are made once and reused, while the parsed options and the last scenario
 * are cached on the instance. A script may keep an information object, so its getters check the
 * state again instead of relying on the check made when it was built.
 */
#include "js/modules/execution/execution_module.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/message_format.h"
#include "config/options.h"
#include "js/engine/binding.h"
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

// Declared ahead because the getter type below is a pointer to one of its members.
class ExecutionInstance;

// A property getter: the value, or a failure thrown into the script at the read.
using PropertyGetter = base::Result<v8::Local<v8::Value>> (ExecutionInstance::*)(JsLock& js);

// What a getter's script function is bound to: the instance and the member it reads.
struct BoundGetter {
  ExecutionInstance* instance;
  PropertyGetter getter;

  // Gives the binding layer one fixed method to call; the stored member pointer then selects the
  // getter to run.
  base::Result<v8::Local<v8::Value>> read(JsLock& js) { return (instance->*getter)(js); }
};

// An optional reason's text: absent for undefined and null.
std::optional<std::string> reason_text(JsLock& js, const Arguments& arguments) {
  // Any other value counts as a reason, even an empty string, which gives a message ending in a
  // colon and a space.
  if (arguments.at(0)->IsNullOrUndefined()) return std::nullopt;
  return js.text(arguments.at(0));
}

using GetterList = std::initializer_list<std::pair<std::string_view, PropertyGetter>>;

// Holds the VU by reference and reads its state afresh on each access, since that state is null in
// the init context and present later. The getter functions carry raw pointers into this object, so
// it must stay at one address and outlive them.
class ExecutionInstance final : public Instance {
 public:
  explicit ExecutionInstance(VU& vu) : m_vu(vu) {}

  Exports exports(JsLock& js) override {
    Exports exports;
    auto root = new_information_object(js, {{"instance", &ExecutionInstance::instance_object},
                                            {"scenario", &ExecutionInstance::scenario_object},
                                            {"test", &ExecutionInstance::test_object},
                                            {"vu", &ExecutionInstance::vu_object}});
    // exports() has no way to return an error, so when the root cannot be built the default export
    // is left empty.
    if (root) exports.default_export = *root;
    return exports;
  }

 private:
  // An enumerable, non-configurable accessor with a getter only, computed at every read.
  base::Status add_getter(JsLock& js, v8::Local<v8::Object> object, std::string_view name, PropertyGetter getter) {
    auto function = getter_function(js, getter);
    if (!function) return base::fail(function.error());
    return define_getter(js, object, name, *function);
  }
  // One script function per getter and instance, made at its first use: information objects are
  // built at every read, so their getters must not allocate bindings each time.
  base::Result<v8::Local<v8::Function>> getter_function(JsLock& js, PropertyGetter getter) {
    // Member pointers identify the getters, so a getter used again, for instance on a second read
    // of the same information object, gets its earlier function back. A linear search is enough
    // for the short list of getters here.
    for (const auto& made : m_getters) {
      if (made->bound.getter == getter) return made->function.Get(js.isolate);
    }
    // Allocated separately because the script function keeps the address of `bound`, which must
    // not move when the vector grows.
    auto made = std::make_unique<MadeGetter>();
    made->bound = BoundGetter{this, getter};
    v8::Local<v8::Function> function;
    if (!bound_function<&BoundGetter::read>(js, "", &made->bound).ToLocal(&function)) {
      return base::fail(exception_pending());
    }
    made->function.Reset(js.isolate, function);
    // Stored only once the function exists, so a failed attempt leaves no entry behind and the
    // next read tries again.
    m_getters.push_back(std::move(made));
    return function;
  }

  // Builds an empty object and adds one accessor per pair, in list order, which is also the order
  // a script sees when it lists the keys. No values are computed yet; that happens when a member
  // is read.
  base::Result<v8::Local<v8::Object>> new_information_object(JsLock& js, GetterList getters) {
    v8::Local<v8::Object> object = v8::Object::New(js.isolate);
    for (const auto& [name, getter] : getters) VEXA_TRY(add_getter(js, object, name, getter));
    return object;
  }

  // Null in two cases: the VU has no state yet, or its state has no execution state attached.
  // Callers treat both alike.
  const scheduler::ExecutionState* execution_state() const {
    VuState* state = m_vu.state();
    return state == nullptr ? nullptr : state->execution_state;
  }

  // instance

  base::Result<v8::Local<v8::Value>> instance_object(JsLock& js) {
    // Refuses at the read of `instance` itself, so a script in the init context gets the error
    // before it reaches a member.
    if (execution_state() == nullptr) return base::fail(InitContextError(k_instance_in_init));
    using State = scheduler::ExecutionState;
    return information_value(
        js, {{"currentTestRunDuration", &ExecutionInstance::current_test_run_duration},
             {"iterationsCompleted", &ExecutionInstance::instance_counter<&State::get_full_iteration_count>},
             {"iterationsInterrupted", &ExecutionInstance::instance_counter<&State::get_partial_iteration_count>},
             {"vusActive", &ExecutionInstance::instance_counter<&State::get_currently_active_vus_count>},
             {"vusInitialized", &ExecutionInstance::instance_counter<&State::get_initialized_vus_count>}});
  }
  // The same test as in instance_object(), repeated for members read later from an object the
  // script has kept.
  base::Result<const scheduler::ExecutionState*> required_execution_state() const {
    const scheduler::ExecutionState* state = execution_state();
    if (state == nullptr) return base::fail(InitContextError(k_instance_in_init));
    return state;
  }
  base::Result<v8::Local<v8::Value>> current_test_run_duration(JsLock& js) {
    auto state = required_execution_state();
    if (!state) return base::fail(state.error());
    const auto duration = (*state)->get_current_test_run_duration();
    // Milliseconds as a floating-point number, so fractions survive: a run of 1.50025 seconds
    // reads as 1500.25.
    return v8::Number::New(js.isolate, std::chrono::duration<double, std::milli>(duration).count());
  }
  // One of the execution state's counters, read at the moment of the read.
  template <auto Counter>
  base::Result<v8::Local<v8::Value>> instance_counter(JsLock& js) {
    auto state = required_execution_state();
    if (!state) return base::fail(state.error());
    // Each counter is a separate instantiation with its own member pointer, which is how
    // getter_function() tells them apart.
    return number(js, ((*state)->*Counter)());
  }

  // scenario

  base::Result<v8::Local<v8::Value>> scenario_object(JsLock& js) {
    // Only the VU state is tested here. Whether a scenario is actually running is decided by
    // scenario_state() when a member is read.
    if (m_vu.state() == nullptr) return base::fail(base::Error(k_scenario_outside_vu));
    return information_value(js, {{"name", &ExecutionInstance::scenario_name},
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
    // The cached scenario is kept while its name matches the VU's current one, so repeated reads
    // skip the lookup. A VU that moves to another scenario has a different name and triggers a new
    // lookup. A lookup that finds nothing leaves the cache null, so the next read looks again.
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
    // The cast drops the part below a millisecond, so 1234.9 ms since the clock's epoch reads as
    // 1234.
    return number(js, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  }
  base::Result<v8::Local<v8::Value>> scenario_progress(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    // The progress source is optional; without one the fraction reads as 0. Otherwise it is called
    // anew at each read.
    const double fraction = (*scenario)->progress ? (*scenario)->progress().fraction : 0.0;
    return v8::Local<v8::Value>(v8::Number::New(js.isolate, fraction));
  }
  base::Result<v8::Local<v8::Value>> scenario_iteration_in_instance(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    // Not null here, because scenario_state() has just succeeded and it fails without a VU state.
    VuState* state = m_vu.state();
    // The counter is a callable that may be unset, and calling an empty one would throw a C++
    // exception, so its absence becomes the outside-VU error.
    if (!state->scenario_local_iteration) return base::fail(base::Error(k_scenario_outside_vu));
    return number(js, state->scenario_local_iteration());
  }
  base::Result<v8::Local<v8::Value>> scenario_iteration_in_test(JsLock& js) {
    auto scenario = scenario_state();
    if (!scenario) return base::fail(scenario.error());
    VuState* state = m_vu.state();
    // Checked for the same reason as the local counter; the two are set independently, so one
    // being present says nothing of the other.
    if (!state->scenario_global_iteration) return base::fail(base::Error(k_scenario_outside_vu));
    return number(js, state->scenario_global_iteration());
  }

  // test

  base::Result<v8::Local<v8::Value>> test_object(JsLock& js) {
    // Built without any state check, so `test` can be read in the init context too. The members
    // decide for themselves: `options` and `fail` need a VU state, `abort` does not.
    v8::Local<v8::Object> object = v8::Object::New(js.isolate);
    v8::Local<v8::Function> abort;
    v8::Local<v8::Function> fail;
    if (!bound_function<&ExecutionInstance::abort_test>(js, "", this).ToLocal(&abort) ||
        !bound_function<&ExecutionInstance::fail_test>(js, "", this).ToLocal(&fail)) {
      return base::fail(exception_pending());
    }
    VEXA_TRY(define_read_only(js, object, "abort", abort));
    VEXA_TRY(define_read_only(js, object, "fail", fail));
    VEXA_TRY(add_getter(js, object, "options", &ExecutionInstance::test_options));
    return v8::Local<v8::Value>(object);
  }

  void abort_test(JsLock& js, const Arguments& arguments) {
    std::string text = "test aborted";
    // The reason is appended to the fixed text, so abort("low disk") interrupts with "test
    // aborted: low disk".
    if (auto reason = reason_text(js, arguments)) text = base::format_message("%s: %s", text, *reason);
    m_vu.interrupt(js, base::Error::interrupt(std::move(text)));
  }

  // Marks the test as failed without interrupting the script, which goes on after the call.
  // Outside a VU it returns an error and changes nothing.
  base::Status fail_test(JsLock& js, const Arguments& arguments) {
    VuState* state = m_vu.state();
    if (state == nullptr) return base::fail("execution.test.fail() called outside of VU context");
    std::string text = "test marked as failed";
    if (auto reason = reason_text(js, arguments)) text = base::format_message("%s: %s", text, *reason);
    // The logger and the test status are each optional, so a missing logger does not keep the test
    // from being marked.
    if (state->logger != nullptr) state->logger->error(text);
    if (state->test_status != nullptr) state->test_status->mark_failed();
    return {};
  }

  base::Result<v8::Local<v8::Value>> test_options(JsLock& js) {
    VuState* state = m_vu.state();
    if (state == nullptr) return base::fail(InitContextError(k_options_in_init));
    // Tested after the state check, so a cached object is still refused when there is no VU state.
    // Later reads return this same object, so they do not reflect changes made to the options
    // after the first read.
    if (!m_options.IsEmpty()) return v8::Local<v8::Value>(m_options.Get(js.isolate));

    // The ordered form keeps keys in the order they were written, and so in the order the script
    // sees them.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    config::write_options_json(state->options, json);
    std::string text;
    // dump() throws on text that is not valid UTF-8; the exception is turned into a returned error
    // here so that it does not unwind through the engine's frames.
    try {
      text = json.dump();
    } catch (const nlohmann::json::exception& error) {
      return base::fail(base::format_message("failed to encode the lib.Options as json: %s", error.what()));
    }
    // Catches a parse failure so it can be returned as an error with its own message.
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Value> parsed;
    if (!v8::JSON::Parse(js.context, js.string(text)).ToLocal(&parsed) || !parsed->IsObject()) {
      return base::fail(script_exception_error(js, try_catch));
    }
    v8::Local<v8::Object> options = parsed.As<v8::Object>();
    // The shortcut options became scenarios; only the scenarios stay.
    for (const char* shortcut : {"vus", "iterations", "duration", "stages"}) {
      // Deleting a key that is not there succeeds, so the list need not match what was written.
      options->Delete(js.context, js.string(shortcut)).FromMaybe(false);
    }
    // Null stands for an unset option, so both properties exist on the object whether or not the
    // test configured them.
    v8::Local<v8::Value> console_output = v8::Null(js.isolate);
    if (state->options.console_output.valid()) console_output = js.string(state->options.console_output.value());
    v8::Local<v8::Value> local_ips = v8::Null(js.isolate);
    if (state->options.local_ips) local_ips = js.string(state->options.local_ips->text());
    // Both must be defined before the freeze below, since a frozen object accepts no new
    // properties.
    VEXA_TRY(define_read_only(js, options, "consoleOutput", console_output));
    VEXA_TRY(define_read_only(js, options, "localIPs", local_ips));
    if (auto frozen = freeze_object(js, options); !frozen) return base::fail(frozen.error());
    // Cached as the last step, so a failure earlier leaves the cache empty and the next read
    // builds the object again.
    m_options.Reset(js.isolate, options);
    return v8::Local<v8::Value>(options);
  }

  // vu

  base::Result<v8::Local<v8::Value>> vu_object(JsLock& js) {
    VuState* state = m_vu.state();
    if (state == nullptr) return base::fail(InitContextError(k_vu_in_init));
    // The four numbers are getters evaluated at their own read, so a kept `vu` object follows the
    // VU from one iteration to the next.
    auto object = new_information_object(js, {{"idInInstance", &ExecutionInstance::vu_id_in_instance},
                                              {"idInTest", &ExecutionInstance::vu_id_in_test},
                                              {"iterationInInstance", &ExecutionInstance::vu_iteration_in_instance},
                                              {"iterationInScenario", &ExecutionInstance::vu_iteration_in_scenario}});
    if (!object) return base::fail(object.error());
    v8::Local<v8::Object> tags;
    if (!new_live_tags_object(js, m_vu, LiveTagsPart::tags).ToLocal(&tags)) return base::fail(exception_pending());
    VEXA_TRY(define_property(js, *object, "tags", tags));
    v8::Local<v8::Object> metrics = v8::Object::New(js.isolate);
    // The same live object serves `vu.tags` and `vu.metrics.tags`, so within one `vu` object the
    // two compare equal and a write through either is seen through the other.
    VEXA_TRY(define_constant_getter(js, metrics, "tags", tags));
    // Unlike the tags, metadata goes through a getter, so its live object is made only when a
    // script asks for it.
    VEXA_TRY(add_getter(js, metrics, "metadata", &ExecutionInstance::vu_metadata));
    VEXA_TRY(define_property(js, *object, "metrics", metrics));
    return v8::Local<v8::Value>(*object);
  }
  // Lets the number getters report the init-context error when there is no state, rather than
  // dereference null.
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
    // The per-scenario counter may be unset; it then reads as 0 instead of failing, unlike the
    // scenario object's counters.
    return number(js, (*state)->scenario_vu_iteration ? (*state)->scenario_vu_iteration() : 0);
  }
  base::Result<v8::Local<v8::Value>> vu_metadata(JsLock& js) {
    auto state = required_vu_state();
    if (!state) return base::fail(state.error());
    v8::Local<v8::Object> metadata;
    // A new object on each read, yet all of them work on the VU's one metadata set, so entries
    // written through an earlier one are visible.
    if (!new_live_tags_object(js, m_vu, LiveTagsPart::metadata).ToLocal(&metadata)) {
      return base::fail(exception_pending());
    }
    return v8::Local<v8::Value>(metadata);
  }

  template <typename Number>
  static v8::Local<v8::Value> number(JsLock& js, Number value) {
    // Script numbers are doubles, so integers are exact up to 2^53 (9007199254740992) and may be
    // rounded beyond that.
    return v8::Number::New(js.isolate, static_cast<double>(value));
  }

  // An information object as a getter's value.
  base::Result<v8::Local<v8::Value>> information_value(JsLock& js, GetterList getters) {
    auto object = new_information_object(js, getters);
    if (!object) return base::fail(object.error());
    return v8::Local<v8::Value>(*object);
  }

  // A getter's binding data together with the script function that points to it, kept as one unit
  // so that they are released together.
  struct MadeGetter {
    BoundGetter bound;
    v8::Global<v8::Function> function;
  };

  VU& m_vu;
  // Getter bindings live as long as the instance, which outlives every script run in its runtime.
  std::vector<std::unique_ptr<MadeGetter>> m_getters;
  // The scenario found last, checked by name before it is reused; null until the first successful
  // lookup.
  std::shared_ptr<const scheduler::ScenarioState> m_scenario;
  // The frozen options object, empty until test_options() has once succeeded.
  v8::Global<v8::Object> m_options;
};

}  // namespace

// The instance keeps a reference to the VU, which must therefore outlive it.
std::unique_ptr<Instance> ExecutionModule::new_module_instance(JsLock&, VU& vu) {
  return std::make_unique<ExecutionInstance>(vu);
}

}  // namespace vexa::js::modules

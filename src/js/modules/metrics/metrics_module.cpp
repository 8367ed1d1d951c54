/*
 * Lets scripts declare metrics and add samples to them. declare needs the init environment; it
 * registers the metric and returns an object whose add function is bound to an entry in the
 * instance's map. A script's add call goes through that entry to MetricsInstance::add, which needs
 * the VU's state, turns the value into a number, joins the tags and pushes one sample. The bound
 * functions work with raw addresses, so the instance must outlive the script objects it made.
 */
#include "js/modules/metrics/metrics_module.h"

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/engine/module_helpers.h"
#include "js/modules/metrics/shortened_text.h"
#include "js/run/init_environment.h"
#include "js/run/vu_state.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "metrics/sample_queue.h"

namespace vexa::js::modules {

namespace {

// Declared ahead because BoundMetric points to the instance, while the instance holds BoundMetric
// by value in its map.
class MetricsInstance;

// What a metric object's add() is bound to; lives in its module instance, as long as the runtime's scripts.
struct BoundMetric {
  MetricsInstance* instance;
  metrics::Metric* metric;

  base::Result<bool> add(JsLock& js, const Arguments& arguments);
};

// The constructors return a plain object with own `name` and `add`, and add() tells a missing value
// from undefined: both read the script's arguments themselves.
class MetricsInstance final : public Instance {
 public:
  // Both are kept as references and must outlive the instance.
  MetricsInstance(VU& vu, const base::Clock& clock) : m_vu(vu), m_clock(clock) {}

  Exports exports(JsLock& js) override {
    // The two declared parameters are the metric's name and the flag for time values.
    constexpr FunctionShape k_constructor{.length = 2, .construct = Construct::allow};
    ExportsBuilder builder(js);
    builder.function<&MetricsInstance::declare<metrics::MetricType::counter>>("Counter", this, k_constructor)
        .function<&MetricsInstance::declare<metrics::MetricType::gauge>>("Gauge", this, k_constructor)
        .function<&MetricsInstance::declare<metrics::MetricType::trend>>("Trend", this, k_constructor)
        .function<&MetricsInstance::declare<metrics::MetricType::rate>>("Rate", this, k_constructor);
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }

  base::Result<bool> add(JsLock& js, const Arguments& arguments, metrics::Metric& metric);

 private:
  // Each constructor needs a method of its own to bind, so the metric type is a template argument
  // here and is passed on to the shared overload below.
  template <metrics::MetricType Type>
  base::Result<v8::Local<v8::Value>> declare(JsLock& js, const Arguments& arguments) {
    return declare(js, arguments, Type);
  }
  base::Result<v8::Local<v8::Value>> declare(JsLock& js, const Arguments& arguments, metrics::MetricType type);

  VU& m_vu;
  const base::Clock& m_clock;
  // One entry per metric this VU declared; node-based, so the addresses given to add() stay put.
  std::map<const metrics::Metric*, BoundMetric> m_bound;
};

// Defined after MetricsInstance because the call needs the complete class.
base::Result<bool> BoundMetric::add(JsLock& js, const Arguments& arguments) {
  return instance->add(js, arguments, *metric);
}

base::Result<v8::Local<v8::Value>> MetricsInstance::declare(JsLock& js, const Arguments& arguments,
                                                            metrics::MetricType type) {
  // Null outside the init context, which is how a declaration during an iteration is refused.
  const InitEnvironment* environment = m_vu.init_environment();
  if (environment == nullptr) return base::fail(InitContextError("metrics must be declared in the init context"));
  if (environment->pre_init_state == nullptr || environment->pre_init_state->registry == nullptr) {
    return base::fail("metrics can't be declared: this run has no metric registry");
  }
  // A missing name is the empty name, which the registry refuses, not the text "undefined".
  std::string name;
  if (!arguments.at(0)->IsUndefined()) {
    auto text = from_js<std::string>(js, arguments.at(0));
    if (!text) return base::fail(exception_pending());  // its toString threw
    name = std::move(*text);
  }
  // A missing second argument reads as undefined, hence false, and gives the default value type.
  const bool is_time = arguments.at(1)->BooleanValue(js.isolate);
  auto metric = environment->pre_init_state->registry->new_metric(
      name, type, is_time ? metrics::ValueType::time : metrics::ValueType::default_);
  if (!metric) return base::fail(metric.error());
  // If the registry returns a metric this VU has already declared, try_emplace keeps the existing
  // entry, and both script objects share it.
  BoundMetric& bound = m_bound.try_emplace(*metric, BoundMetric{this, *metric}).first->second;

  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  VEXA_TRY(define_read_only(js, object, "name", js.string((*metric)->name())));
  v8::Local<v8::Function> add;
  if (!bound_function<&BoundMetric::add>(js, "add", &bound, {.length = 2}).ToLocal(&add)) {
    return base::fail(exception_pending());
  }
  VEXA_TRY(set_property(js, object, "add", add));
  // An object returned from a constructor replaces `this`.
  return v8::Local<v8::Value>(object);
}

base::Result<bool> MetricsInstance::add(JsLock& js, const Arguments& arguments, metrics::Metric& metric) {
  // The reverse of declare: there is no state during init, so add works only once the VU has one.
  VuState* state = m_vu.state();
  if (state == nullptr) return base::fail(InitContextError("Adding to metrics in the init context is not supported"));
  double value = 0;
  std::optional<base::Error> invalid;
  // add() and add(undefined) get different messages: the first has no argument, the second
  // converts to NaN and is reported as an invalid value.
  if (!arguments.given(0)) {
    invalid = base::Error(base::format_message(
        "no value was provided for metric '%s', a number or a boolean value is expected", metric.name()));
  } else {
    v8::Local<v8::Value> given = arguments.at(0);
    // Null is tested before the conversion because it would convert to 0 and pass as a real value.
    // The conversion may run a script's valueOf, and an exception from it is passed on whatever
    // the throw option says.
    if (!given->IsNull() && !given->NumberValue(js.context).To(&value)) return base::fail(exception_pending());
    if (given->IsNull() || std::isnan(value)) {
      invalid = base::Error(
          base::format_message("'%s' is an invalid value for metric '%s', a number or a boolean value is expected",
                               shortened_text(js.text(given)), metric.name()));
    } else if (value == 0 && given->BooleanValue(js.isolate)) {
      // A truthy value that reads as 0 ("0", [], "  ") counts as 1.
      value = 1;
    }
  }
  if (invalid) {
    // With the throw option the script gets an exception; otherwise the bad value costs a warning
    // and a false result, and the script goes on.
    if (state->options.throw_errors.value()) return base::fail(std::move(*invalid));
    if (state->logger != nullptr) state->logger->warning(invalid->message());
    return false;
  }

  // Starts from the VU's tags and metadata at this moment.
  auto [tags, metadata] = state->tags.current_values();
  if (!arguments.at(1)->IsNullOrUndefined()) {
    // The call's own tags are applied over the VU's. Only the resulting tags are taken back, so
    // the sample keeps the VU's metadata.
    metrics::TagsAndMeta with_extra{tags, nullptr};
    if (auto applied = apply_custom_user_tags(js, with_extra, arguments.at(1)); !applied) {
      return base::fail(
          base::format_message("cannot add tags for the '%s' custom metric: %w", metric.name(), applied.error()));
    }
    tags = with_extra.tags;
  }
  // Without a sample queue the value is dropped and add still returns true.
  if (state->samples != nullptr) {
    metrics::push_if_not_done(
        m_vu.context(), *state->samples,
        std::make_shared<metrics::Sample>(metrics::TimeSeries{&metric, tags}, m_clock.wall_now(), value, metadata));
  }
  return true;
}

}  // namespace

// The instances share the module's clock by reference, so the clock must outlive them.
std::unique_ptr<Instance> MetricsModule::new_module_instance(JsLock&, VU& vu) {
  return std::make_unique<MetricsInstance>(vu, m_clock);
}

}  // namespace vexa::js::modules

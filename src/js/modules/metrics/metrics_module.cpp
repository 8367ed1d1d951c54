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

class MetricsInstance;

// What a metric object's add() is bound to; lives in its module instance, as long as the runtime's scripts.
struct BoundMetric {
  MetricsInstance* instance;
  metrics::Metric* metric;
};

// The constructors and add() are plain engine callbacks rather than bound classes: a constructor
// returns a plain object with own `name` and `add`, and add() tells a missing value from undefined.
class MetricsInstance final : public Instance {
 public:
  MetricsInstance(VU& vu, const base::Clock& clock) : m_vu(vu), m_clock(clock) {}

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    add_constructor<metrics::MetricType::counter>(js, builder, "Counter");
    add_constructor<metrics::MetricType::gauge>(js, builder, "Gauge");
    add_constructor<metrics::MetricType::trend>(js, builder, "Trend");
    add_constructor<metrics::MetricType::rate>(js, builder, "Rate");
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }

 private:
  template <metrics::MetricType Type>
  static void construct_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
    static_cast<MetricsInstance*>(info.Data().As<v8::External>()->Value())->declare(js, info, Type);
  }
  template <metrics::MetricType Type>
  static void construct_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    binding_detail::run_guarded(info, &construct_body<Type>);
  }
  static void add_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
    const auto* bound = static_cast<const BoundMetric*>(info.Data().As<v8::External>()->Value());
    bound->instance->add(js, info, *bound->metric);
  }
  static void add_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    binding_detail::run_guarded(info, &add_body);
  }

  template <metrics::MetricType Type>
  void add_constructor(JsLock& js, ExportsBuilder& builder, std::string_view name) {
    v8::Local<v8::Function> constructor;
    if (!v8::Function::New(js.context, &construct_callback<Type>, v8::External::New(js.isolate, this), 2,
                           v8::ConstructorBehavior::kAllow)
             .ToLocal(&constructor)) {
      return;
    }
    constructor->SetName(js.string(name));
    builder.value(name, constructor);
  }

  void declare(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, metrics::MetricType type);
  void add(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, metrics::Metric& metric);

  VU& m_vu;
  const base::Clock& m_clock;
  // One entry per metric this VU declared; node-based, so the addresses given to add() stay put.
  std::map<const metrics::Metric*, BoundMetric> m_bound;
};

void MetricsInstance::declare(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, metrics::MetricType type) {
  const InitEnvironment* environment = m_vu.init_environment();
  if (environment == nullptr) {
    throw_error(js, InitContextError("metrics must be declared in the init context"));
    return;
  }
  if (environment->pre_init_state == nullptr || environment->pre_init_state->registry == nullptr) {
    throw_error(js, base::Error("metrics can't be declared: this run has no metric registry"));
    return;
  }
  // A missing name is the empty name, which the registry refuses, not the text "undefined".
  std::string name;
  if (info.Length() > 0 && !info[0]->IsUndefined()) {
    auto text = from_js<std::string>(js, info[0]);
    if (!text) return;  // its toString threw; the exception is pending
    name = std::move(*text);
  }
  const bool is_time = info.Length() > 1 && info[1]->BooleanValue(js.isolate);
  auto metric = environment->pre_init_state->registry->new_metric(
      name, type, is_time ? metrics::ValueType::time : metrics::ValueType::default_);
  if (!metric) {
    throw_error(js, metric.error());
    return;
  }
  BoundMetric& bound = m_bound.try_emplace(*metric, BoundMetric{this, *metric}).first->second;

  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  v8::Local<v8::Function> add;
  const auto fixed = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
  if (!object->DefineOwnProperty(js.context, js.string("name"), js.string((*metric)->name()), fixed).FromMaybe(false) ||
      !v8::Function::New(js.context, &add_callback, v8::External::New(js.isolate, &bound), 2,
                         v8::ConstructorBehavior::kThrow)
           .ToLocal(&add)) {
    return;
  }
  add->SetName(js.string("add"));
  if (!object->Set(js.context, js.string("add"), add).FromMaybe(false)) return;
  // An object returned from a constructor replaces `this`.
  info.GetReturnValue().Set(object);
}

void MetricsInstance::add(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, metrics::Metric& metric) {
  VuState* state = m_vu.state();
  if (state == nullptr) {
    throw_error(js, InitContextError("Adding to metrics in the init context is not supported"));
    return;
  }
  double value = 0;
  std::optional<base::Error> invalid;
  if (info.Length() == 0) {
    invalid = base::Error(base::format_message(
        "no value was provided for metric '%s', a number or a boolean value is expected", metric.name()));
  } else {
    v8::Local<v8::Value> given = info[0];
    if (!given->IsNull() && !given->NumberValue(js.context).To(&value)) return;  // valueOf threw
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
    if (state->options.throw_errors.value()) {
      throw_error(js, *invalid);
      return;
    }
    if (state->logger != nullptr) state->logger->warning(invalid->message());
    info.GetReturnValue().Set(false);
    return;
  }

  auto [tags, metadata] = state->tags.current_values();
  if (info.Length() > 1 && !info[1]->IsNullOrUndefined()) {
    metrics::TagsAndMeta with_extra{tags, nullptr};
    if (auto applied = apply_custom_user_tags(js, with_extra, info[1]); !applied) {
      throw_error(js, base::Error(base::format_message("cannot add tags for the '%s' custom metric: %w", metric.name(),
                                                       applied.error())));
      return;
    }
    tags = with_extra.tags;
  }
  if (state->samples != nullptr) {
    metrics::push_if_not_done(
        m_vu.context(), *state->samples,
        std::make_shared<metrics::Sample>(metrics::TimeSeries{&metric, tags}, m_clock.wall_now(), value, metadata));
  }
  info.GetReturnValue().Set(true);
}

}  // namespace

std::unique_ptr<Instance> MetricsModule::new_module_instance(JsLock&, VU& vu) {
  return std::make_unique<MetricsInstance>(vu, m_clock);
}

}  // namespace vexa::js::modules

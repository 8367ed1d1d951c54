/*
 * Binds the core script functions to one VU: new_module_instance() makes a CoreInstance, and its
 * exports() registers the methods. check() and group() need the VU's state, which is null in the
 * init context; they read the current tags from it, call the script's callbacks and push samples
 * to its queue. The two are linked through the tags alone: group() sets the group path for the
 * time of its callback, and a check() inside picks it up. Where a method returns a script value,
 * an empty one means that an exception is pending.
 */
#include "js/modules/core/core_module.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "js/engine/binding.h"
#include "js/engine/module_helpers.h"
#include "js/modules/core/context_sleep.h"
#include "js/modules/core/group_path.h"
#include "js/run/exported_function_call.h"
#include "js/run/vu_state.h"
#include "metrics/sample.h"
#include "metrics/sample_queue.h"

namespace vexa::js::modules {

namespace {

constexpr std::string_view k_async_check_message =
    "the built-in check() does not support async functions as arguments. Use the JavaScript utils library as a "
    "replacement. Refer to https://vexa.dev/docs/javascript-api/vexa/check for more info";
constexpr std::string_view k_async_group_message =
    "group() does not support async functions as arguments, please see "
    "https://vexa.dev/docs/using-vexa/tags-and-groups#groups for more info";

base::Status fail_with_message(std::string message) { return base::fail(std::move(message)); }

class CoreInstance final : public Instance {
 public:
  CoreInstance(VU& vu, const base::Clock& clock) : m_vu(vu), m_clock(clock) {}

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    // The methods are bound to `this`, so the instance has to outlive the functions handed to the
    // script.
    builder.method<&CoreInstance::check>("check", this)
        .function<&fail_with_message>("fail")
        .method<&CoreInstance::group>("group", this)
        .method<&CoreInstance::random_seed>("randomSeed", this)
        .method<&CoreInstance::sleep>("sleep", this);
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }

  v8::Local<v8::Value> check(JsLock& js, v8::Local<v8::Value> value, v8::Local<v8::Value> checks,
                             v8::Local<v8::Value> extra_tags);
  v8::Local<v8::Value> group(JsLock& js, std::string name, v8::Local<v8::Value> function);
  void sleep(JsLock& js, double seconds);
  base::Status random_seed(JsLock& js, std::int64_t seed);

 private:
  void push_sample(VuState& state, metrics::Metric* metric, metrics::TagSet tags, metrics::SampleTime time,
                   double value, const metrics::SharedMetadata& metadata) const {
    // Without a metric or a queue the sample is dropped, and the script's result stays the same.
    if (metric == nullptr || state.samples == nullptr) return;
    metrics::push_if_not_done(
        m_vu.context(), *state.samples,
        std::make_shared<metrics::Sample>(metrics::TimeSeries{metric, tags}, time, value, metadata));
  }
  // The key's UTF-8 text in a buffer reused across calls: a check allocates no text per key.
  std::string_view key_text(JsLock& js, v8::Local<v8::String> key) {
    const int length = key->Utf8Length(js.isolate);
    m_key_buffer.resize(static_cast<std::size_t>(length));
    // The buffer has exactly `length` bytes, so there is no room for a terminating null.
    key->WriteUtf8(js.isolate, m_key_buffer.data(), length, nullptr,
                   v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
    return m_key_buffer;
  }

  VU& m_vu;
  const base::Clock& m_clock;
  std::string m_key_buffer;
  // Made by the first randomSeed call; Math.random reads it from then on.
  std::unique_ptr<RandSource> m_random;
};

v8::Local<v8::Value> CoreInstance::check(JsLock& js, v8::Local<v8::Value> value, v8::Local<v8::Value> checks,
                                         v8::Local<v8::Value> extra_tags) {
  VuState* state = m_vu.state();
  if (state == nullptr) {
    throw_error(js, InitContextError("Using check() in the init context is not supported"));
    return {};
  }
  if (checks->IsNullOrUndefined()) {
    throw_error(js, base::Error("no checks provided to `check`"));
    return {};
  }
  // Taken once, so all samples of this call carry the same time.
  const metrics::SampleTime now = m_clock.wall_now();
  auto [tags, metadata] = state->tags.current_values();
  if (!extra_tags->IsNullOrUndefined()) {
    // Only the tags are taken back from this copy: the samples keep the VU's metadata, and the
    // extra tags end with this call.
    metrics::TagsAndMeta with_extra{tags, nullptr};
    if (auto applied = apply_custom_user_tags(js, with_extra, extra_tags); !applied) {
      throw_error(js, applied.error());
      return {};
    }
    tags = with_extra.tags;
  }
  const bool tag_with_check = enabled_system_tags(state->options).has(metrics::SystemTag::check);
  metrics::Metric* checks_metric = state->builtin_metrics != nullptr ? state->builtin_metrics->checks : nullptr;

  // A failed engine call leaves its exception pending: returning empty hands it to the script.
  v8::Local<v8::Object> object;
  v8::Local<v8::Array> keys;
  // Own enumerable string keys only, nothing inherited. The conversion turns index keys such as 1
  // into "1", which the cast to v8::String in the loop relies on.
  if (!checks->ToObject(js.context).ToLocal(&object) ||
      !object
           ->GetOwnPropertyNames(js.context, static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                 v8::KeyConversionMode::kConvertToString)
           .ToLocal(&keys)) {
    return {};
  }
  // An object without keys passes, as the loop never runs.
  bool all_passed = true;
  for (std::uint32_t index = 0; index < keys->Length(); ++index) {
    v8::Local<v8::Value> key;
    if (!keys->Get(js.context, index).ToLocal(&key)) return {};
    // The view lasts until the next key_text() call, and a callback that itself calls check()
    // would make one. The name is therefore used up before the getter or the callback below can
    // run script code.
    const std::string_view name = key_text(js, key.As<v8::String>());
    // Samples of the keys before a bad one have already been pushed and stay.
    if (name.find(k_group_path_separator) != std::string_view::npos) {
      throw_error(js, group_name_error());
      return {};
    }
    // Interned: the same name under the same tags gives the same set without allocating.
    const metrics::TagSet check_tags = tag_with_check ? tags.with("check", name) : tags;

    v8::Local<v8::Value> check_value;
    if (!object->Get(js.context, key).ToLocal(&check_value)) return {};
    bool passed = false;
    v8::Local<v8::Value> thrown;
    if (check_value->IsFunction()) {
      if (is_async_function(js, check_value)) {
        throw_error(js, base::Error(std::string(k_async_check_message)));
        return {};
      }
      v8::TryCatch try_catch(js.isolate);
      v8::Local<v8::Value> result;
      if (check_value.As<v8::Function>()->Call(js.context, v8::Undefined(js.isolate), 1, &value).ToLocal(&result)) {
        passed = result->BooleanValue(js.isolate);
      } else if (try_catch.HasTerminated() || !try_catch.HasCaught()) {
        // A termination, or a failure with nothing caught, leaves without a sample for this key;
        // ReThrow passes it on beyond this TryCatch.
        try_catch.ReThrow();
        return {};
      } else {
        thrown = try_catch.Exception();
      }
    } else {
      // A plain value is judged by its truthiness: 1 passes, 0 and "" fail.
      passed = check_value->BooleanValue(js.isolate);
    }
    // A callback that threw counts as failed: its 0 is pushed first, then the exception is thrown
    // again outside the TryCatch, which would otherwise catch it. The remaining keys are not
    // evaluated.
    push_sample(*state, checks_metric, check_tags, now, passed ? 1.0 : 0.0, metadata);
    if (!thrown.IsEmpty()) {
      js.isolate->ThrowException(thrown);
      return {};
    }
    all_passed = all_passed && passed;
  }
  return v8::Boolean::New(js.isolate, all_passed);
}

v8::Local<v8::Value> CoreInstance::group(JsLock& js, std::string name, v8::Local<v8::Value> function) {
  VuState* state = m_vu.state();
  if (state == nullptr) {
    throw_error(js, InitContextError("Using group() in the init context is not supported"));
    return {};
  }
  if (!function->IsFunction()) {
    throw_error(js, base::Error("group() requires a callback as a second argument"));
    return {};
  }
  if (is_async_function(js, function)) {
    throw_error(js, base::Error(std::string(k_async_group_message)));
    return {};
  }
  // An own copy, because the tag changes below and this text is needed after the callback to
  // restore it.
  const std::string parent_path(state->tags.current_values().first.get("group").value_or(""));
  auto path = new_group_path(parent_path, name);
  if (!path) {
    throw_error(js, path.error());
    return {};
  }
  // With the group tag switched off, the path above serves only to reject bad names, and there is
  // nothing to restore afterwards.
  const bool tag_with_group = enabled_system_tags(state->options).has(metrics::SystemTag::group);
  if (tag_with_group) {
    state->tags.modify(
        [&](metrics::TagsAndMeta& tags) { tags.set_system_tag_or_meta(metrics::SystemTag::group, *path); });
  }

  const base::Clock::TimePoint started = m_clock.now();
  v8::Local<v8::Value> result;
  // The outcome is only recorded at first, so that the duration is pushed and the parent's path
  // put back whether the callback returns, throws or is terminated.
  v8::Local<v8::Value> thrown;
  bool terminated = false;
  {
    v8::TryCatch try_catch(js.isolate);
    if (!function.As<v8::Function>()->Call(js.context, v8::Undefined(js.isolate), 0, nullptr).ToLocal(&result)) {
      if (try_catch.HasTerminated() || !try_catch.HasCaught()) {
        terminated = true;
        try_catch.ReThrow();
      } else {
        thrown = try_catch.Exception();
      }
    }
  }
  const double milliseconds = std::chrono::duration<double, std::milli>(m_clock.now() - started).count();

  // Tagged as the VU is after the call: with the group's own path.
  const auto [tags, metadata] = state->tags.current_values();
  push_sample(*state, state->builtin_metrics != nullptr ? state->builtin_metrics->group_duration : nullptr, tags,
              m_clock.wall_now(), milliseconds, metadata);
  // Overwrites whatever the callback left in the tag. For an outermost group parent_path is empty,
  // so the tag is set to an empty path.
  if (tag_with_group) {
    state->tags.modify(
        [&](metrics::TagsAndMeta& current) { current.set_system_tag_or_meta(metrics::SystemTag::group, parent_path); });
  }
  if (terminated) return {};
  if (!thrown.IsEmpty()) {
    js.isolate->ThrowException(thrown);
    return {};
  }
  return result;
}

void CoreInstance::sleep(JsLock& js, double seconds) {
  // NaN, zero and negative times do not wait.
  if (!(seconds > 0)) return;
  // Fractions of a nanosecond are cut: 1.5 gives 1500000000, while 1e-10 gives 0 and does not
  // wait.
  const double nanoseconds = std::trunc(seconds * 1e9);
  // Casting a double beyond the int64 range is undefined, so large values are capped first: 1e10
  // seconds would be 1e19 ns, above the limit of about 9.22e18. The limit itself rounds up to 2^63
  // as a double, which is why equality is capped too.
  const auto duration = nanoseconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
                            ? std::chrono::nanoseconds::max()
                            : std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
  sleep_until_done(js, m_vu.context(), duration);
}

base::Status CoreInstance::random_seed(JsLock& js, std::int64_t seed) {
  if (m_random) {
    // Reseeded in place, because Math.random reads this object and replacing it would destroy the
    // source under it. A negative seed wraps: -1 becomes 2^64 - 1.
    m_random->reseed(static_cast<std::uint64_t>(seed));
  } else {
    m_random = std::make_unique<RandSource>(static_cast<std::uint64_t>(seed));
  }
  // Installed again each time: the script may have replaced Math.random meanwhile.
  return install_math_random(js, *m_random);
}

}  // namespace

std::unique_ptr<Instance> CoreModule::new_module_instance(JsLock&, VU& vu) {
  // The instance keeps references to the VU and the clock, so both must outlive it.
  return std::make_unique<CoreInstance>(vu, m_clock);
}

}  // namespace vexa::js::modules

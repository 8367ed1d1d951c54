#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "js/run/bundle.h"
#include "js/run/vu_state.h"

namespace vexa::bench {

// Calls the script's exported function once per benchmark iteration inside the VU's runtime, with
// `vu_state` as the VU's state; gives the failure text when the script threw (empty otherwise).
inline std::string call_export_in_loop(benchmark::State& state, js::BundleInstance& instance, js::VuState& vu_state,
                                       const char* export_name) {
  std::string failure;
  js::Runtime& runtime = instance.runtime();
  runtime.vu().set_state(&vu_state);
  runtime.with([&](js::JsLock& inner) {
    v8::Local<v8::Function> function = instance.callable_export(inner, export_name);
    for (auto _ : state) {
      v8::HandleScope handles(inner.isolate);
      if (function->Call(inner.context, v8::Undefined(inner.isolate), 0, nullptr).IsEmpty()) {
        failure = "the script threw";
        break;
      }
    }
  });
  runtime.vu().set_state(nullptr);
  return failure;
}

}  // namespace vexa::bench

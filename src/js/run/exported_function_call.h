#pragma once

#include <v8.h>

#include <chrono>
#include <span>

#include "base/context.h"
#include "base/error.h"
#include "js/engine/js_lock.h"
#include "js/run/bundle.h"
#include "js/run/vu_state.h"

namespace vexa::js {

class SourceMapRegistry;

// Whether a call is one iteration (its completion is counted with iteration samples).
enum class CallKind : std::uint8_t { iteration, part };

// What one call of an exported function gave.
struct ExportedCallResult {
  // The returned value, or a returned promise's outcome; empty when there is none.
  v8::Local<v8::Value> value;
  // The context was still running when the call and its callbacks finished.
  bool complete = false;
  std::chrono::nanoseconds duration{0};
  base::Status status;
};

// Calls an exported function of the VU's runtime as the run does: on the VU's event loop until the
// call and everything it registered have finished, with `this` undefined. When the context ends
// meanwhile, the script is interrupted and its pending callbacks dropped. Pushes the VU's data
// samples, and for a complete iteration its duration and count.
ExportedCallResult call_exported_function(JsLock& js, BundleInstance& instance, VuState& state,
                                          const base::Context& context, CallKind kind, v8::Local<v8::Function> function,
                                          std::span<v8::Local<v8::Value>> arguments,
                                          const SourceMapRegistry& source_maps);

// The enabled system tags of the options (the default set when unset).
const metrics::SystemTagSet& enabled_system_tags(const config::Options& options);

}  // namespace vexa::js

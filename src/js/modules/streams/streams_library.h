#pragma once

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules {

// The runtime's streams library: the object holding `ReadableStream`, `ReadableStreamDefaultReader`,
// `CountQueuingStrategy` and the host adapter `fromHostSource`. Compiled from the embedded script on
// the first call in a runtime and kept on its global object under a private key, so the module and
// every host module share the same classes.
base::Result<v8::Local<v8::Object>> streams_library(JsLock& js);

}  // namespace vexa::js::modules

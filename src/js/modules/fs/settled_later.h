#pragma once

#include "base/error.h"
#include "js/engine/event_loop.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::fs {

// A promise settled from the VU's event loop after the call that made it has returned, never
// inside it: the value is made by `make` on the loop's task. Fails when the runtime has no loop.
base::Result<v8::Local<v8::Value>> resolved_later(JsLock& js, PromiseSettlers::ValueMaker make);
base::Result<v8::Local<v8::Value>> rejected_later(JsLock& js, PromiseSettlers::ValueMaker make);

// A promise whose settlers the caller keeps, to settle it from any thread.
base::Result<v8::Local<v8::Value>> settled_later(JsLock& js, PromiseSettlers& settlers);

}  // namespace vexa::js::modules::fs

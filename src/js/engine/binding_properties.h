#pragma once

#include <string_view>

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

// Properties of the plain objects bindings build. Each returns exception_pending() when the engine
// gave nothing (a script exception or the termination is on its way: return it as it is, or with
// VEXA_TRY) and an error when the object refused the property (it is frozen, say).

// An enumerable property that can be neither written nor deleted.
base::Status define_read_only(JsLock& js, v8::Local<v8::Object> object, std::string_view name,
                              v8::Local<v8::Value> value);
// An ordinary own data property: writable, enumerable, deletable; setters are not called.
base::Status define_property(JsLock& js, v8::Local<v8::Object> object, std::string_view name,
                             v8::Local<v8::Value> value);
// An enumerable accessor that cannot be deleted, with a getter only: computed at every read.
base::Status define_getter(JsLock& js, v8::Local<v8::Object> object, std::string_view name,
                           v8::Local<v8::Function> getter);
// The same accessor, whose getter gives `value` at every read: the object is kept, not copied.
base::Status define_constant_getter(JsLock& js, v8::Local<v8::Object> object, std::string_view name,
                                    v8::Local<v8::Value> value);
// An assignment, as `object[name] = value` in sloppy code: setters and proxies run.
base::Status set_property(JsLock& js, v8::Local<v8::Object> object, std::string_view name, v8::Local<v8::Value> value);

}  // namespace vexa::js

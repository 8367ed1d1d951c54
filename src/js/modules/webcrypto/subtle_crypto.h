#pragma once

#include "base/error.h"
#include "js/engine/binding_arguments.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::webcrypto {

// `crypto.subtle` of one runtime. Each operation checks its arguments on the VU's thread (a failure
// gives a promise already rejected), then does the work in the background on copies of its inputs
// and settles the promise through the VU's event loop.
class SubtleCrypto {
 public:
  // The `subtle` object, its members read-only; it calls back into this object, which must outlive
  // every script of the runtime.
  base::Result<v8::Local<v8::Object>> make_object(JsLock& js);

  base::Result<v8::Local<v8::Value>> digest(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> encrypt(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> decrypt(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> sign(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> verify(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> generate_key(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> import_key(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> export_key(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> derive_bits(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> derive_key(JsLock& js, const Arguments& arguments);
  // Not available: both throw "not implemented" at the call.
  base::Result<v8::Local<v8::Value>> wrap_key(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> unwrap_key(JsLock& js, const Arguments& arguments);
};

}  // namespace vexa::js::modules::webcrypto

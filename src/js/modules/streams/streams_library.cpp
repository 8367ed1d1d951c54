/*
 * Loads the embedded streams script at most once per global object and returns the object it
 * evaluates to. A successful load is stored under a private key, so later calls return that same
 * object; a failed one stores nothing, and the next call tries again.
 */
#include "js/modules/streams/streams_library.h"

#include "js/engine/binding_errors.h"
#include "js/modules/streams/readable_streams.js.h"

namespace vexa::js::modules {

namespace {

// Where the library is kept; a private key is invisible to scripts.
v8::Local<v8::Private> library_key(JsLock& js) {
  return v8::Private::ForApi(js.isolate, js.internalized_string("vexa.streams.library"));
}

}  // namespace

base::Result<v8::Local<v8::Object>> streams_library(JsLock& js) {
  v8::Local<v8::Object> global = js.context->Global();
  v8::Local<v8::Value> kept;
  if (!global->GetPrivate(js.context, library_key(js)).ToLocal(&kept)) return base::fail(exception_pending());
  // An absent private property reads as undefined, which is how the first call falls through to
  // compiling.
  if (kept->IsObject()) return kept.As<v8::Object>();

  v8::ScriptOrigin origin(js.isolate, js.string("vexa/experimental/streams"));
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> library;
  if (!v8::Script::Compile(js.context, js.string(embedded::k_streams_readable_streams_js), &origin).ToLocal(&script) ||
      !script->Run(js.context).ToLocal(&library)) {
    return base::fail(exception_pending());
  }
  if (!library->IsObject()) return base::fail("the streams library did not evaluate to an object");
  bool kept_library = false;
  // Only an empty Maybe, meaning a pending exception, counts as failure; the stored flag itself
  // isn't examined.
  if (!global->SetPrivate(js.context, library_key(js), library).To(&kept_library)) {
    return base::fail(exception_pending());
  }
  return library.As<v8::Object>();
}

}  // namespace vexa::js::modules

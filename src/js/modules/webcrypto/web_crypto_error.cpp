/*
 * Builds script Error objects from `WebCryptoError` values, for rejecting a promise or for
 * throwing at the call.
 */
#include "js/modules/webcrypto/web_crypto_error.h"

#include "js/engine/binding_errors.h"
#include "js/engine/binding_properties.h"

namespace vexa::js::modules::webcrypto {

v8::Local<v8::Value> error_value(JsLock& js, const WebCryptoError& error) {
  v8::Local<v8::String> message = js.string(error.message);
  v8::Local<v8::Value> made =
      error.name == "TypeError" ? v8::Exception::TypeError(message) : v8::Exception::Error(message);
  // A TypeError already inherits its name, and an empty one leaves "Error" in place. "DataError"
  // gives a plain Error with its own `name`.
  if (error.name.empty() || error.name == "TypeError" || !made->IsObject()) return made;
  // `name` as an own property, as the standard's DOMException shows it to scripts.
  (void)define_property(js, made.As<v8::Object>(), "name", js.string(error.name));
  return made;
}

base::Error throw_web_crypto_error(JsLock& js, const WebCryptoError& error) {
  // The exception must be pending before `exception_pending()` reports it.
  js.isolate->ThrowException(error_value(js, error));
  return exception_pending();
}

}  // namespace vexa::js::modules::webcrypto

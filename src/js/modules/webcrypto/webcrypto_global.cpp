/*
 * Assembles the object through which scripts reach random values, UUIDs, the subtle interface and
 * the CryptoKey class. A module instance builds it when its exports are asked for and hands it
 * over as the default export. The two functions are bound to the instance itself and the subtle
 * object is made from one of its members, so the instance has to outlive their use by scripts. An
 * error at any step reaches the script as an exception.
 */
#include "js/modules/webcrypto/webcrypto_global.h"

#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/modules/webcrypto/crypto_key.h"
#include "js/modules/webcrypto/random_values.h"
#include "js/modules/webcrypto/subtle_crypto.h"

namespace vexa::js::modules {

namespace {

using webcrypto::SubtleCrypto;

class WebCryptoInstance final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    auto object = crypto_object(js);
    Exports exports;
    // The error is thrown into the script and the exports stay empty, so a partly built object is
    // not exported.
    if (!object) {
      throw_error(js, object.error());
      return exports;
    }
    exports.default_export = *object;
    return exports;
  }

  base::Result<v8::Local<v8::Value>> get_random_values(JsLock& js, const Arguments& arguments) {
    return webcrypto::get_random_values(js, arguments);
  }
  base::Result<std::string> random_uuid(JsLock& js) { return webcrypto::random_uuid(js); }

 private:
  base::Result<v8::Local<v8::Object>> crypto_object(JsLock& js) {
    v8::Local<v8::Function> get_random_values;
    v8::Local<v8::Function> random_uuid;
    v8::Local<v8::Function> crypto_key;
    // The chain stops at the first binding that yields an empty handle; the failure is then
    // reported as an exception already pending in V8, not as a new error.
    if (!bound_function<&WebCryptoInstance::get_random_values>(js, "getRandomValues", this, {.length = 1})
             .ToLocal(&get_random_values) ||
        !bound_function<&WebCryptoInstance::random_uuid>(js, "randomUUID", this).ToLocal(&random_uuid) ||
        !class_constructor<webcrypto::CryptoKey>(js).ToLocal(&crypto_key)) {
      return base::fail(exception_pending());
    }
    auto subtle = m_subtle.make_object(js);
    if (!subtle) return base::fail(subtle.error());
    v8::Local<v8::Object> object = v8::Object::New(js.isolate);
    const std::pair<std::string_view, v8::Local<v8::Value>> members[] = {
        {"getRandomValues", get_random_values},
        {"randomUUID", random_uuid},
        {"subtle", *subtle},
        {"CryptoKey", crypto_key},
    };
    // Members are defined in array order, and the first one that fails abandons the whole object.
    for (const auto& [name, value] : members) {
      if (auto defined = define_read_only(js, object, name, value); !defined) {
        return base::fail(base::format_message(
            "unable to define %s read-only property on TextEncoder object; reason: %w", name, defined.error()));
      }
    }
    return object;
  }

  SubtleCrypto m_subtle;
};

}  // namespace

std::unique_ptr<Instance> WebCryptoGlobal::new_module_instance(JsLock&, VU&) {
  return std::make_unique<WebCryptoInstance>();
}

}  // namespace vexa::js::modules

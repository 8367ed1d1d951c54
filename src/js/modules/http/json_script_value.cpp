/*
 * Rebuilds a parsed JSON tree as engine values by recursion, one call per node, so the call depth
 * follows the nesting of the document. An empty result from a nested call is passed straight up,
 * which means a half-filled array or object never reaches the caller.
 */
#include "js/modules/http/json_script_value.h"

namespace vexa::js::modules::http {

v8::MaybeLocal<v8::Value> json_to_script_value(JsLock& js, const base::OrderedJson& value) {
  switch (value.type()) {
    case base::OrderedJson::value_t::null:
    case base::OrderedJson::value_t::discarded: return v8::Null(js.isolate);
    case base::OrderedJson::value_t::boolean: return v8::Boolean::New(js.isolate, value.get<bool>());
    case base::OrderedJson::value_t::number_integer:
      // Script numbers are doubles, so an integer beyond 2^53 is rounded: 9007199254740993 arrives
      // as 9007199254740992.
      return v8::Number::New(js.isolate, static_cast<double>(value.get<std::int64_t>()));
    case base::OrderedJson::value_t::number_unsigned:
      return v8::Number::New(js.isolate, static_cast<double>(value.get<std::uint64_t>()));
    case base::OrderedJson::value_t::number_float: return v8::Number::New(js.isolate, value.get<double>());
    case base::OrderedJson::value_t::string: return js.string(value.get_ref<const std::string&>());
    case base::OrderedJson::value_t::binary: return v8::Null(js.isolate);
    case base::OrderedJson::value_t::array: {
      auto array = v8::Array::New(js.isolate, static_cast<int>(value.size()));
      std::uint32_t index = 0;
      for (const auto& element : value) {
        v8::Local<v8::Value> converted;
        if (!json_to_script_value(js, element).ToLocal(&converted) ||
            !array->CreateDataProperty(js.context, index++, converted).FromMaybe(false)) {
          return {};
        }
      }
      return array;
    }
    case base::OrderedJson::value_t::object: {
      auto object = v8::Object::New(js.isolate);
      for (auto it = value.begin(); it != value.end(); ++it) {
        v8::Local<v8::Value> converted;
        // CreateDataProperty defines an own property instead of assigning one, so a key such as
        // "__proto__" stays plain data and runs no setter.
        if (!json_to_script_value(js, it.value()).ToLocal(&converted) ||
            !object->CreateDataProperty(js.context, js.string(it.key()), converted).FromMaybe(false)) {
          return {};
        }
      }
      return object;
    }
  }
  // Each case above returns, so only a type outside the enumeration gets here.
  return v8::Null(js.isolate);
}

}  // namespace vexa::js::modules::http

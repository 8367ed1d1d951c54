/*
 * Defines or assigns named properties on script objects and reports the outcome as a base::Status.
 * The functions differ in the attributes they ask V8 for, and all pass the engine's answer through
 * defined, directly or by way of define_getter.
 */
#include "js/engine/binding_properties.h"

#include "base/message_format.h"
#include "js/engine/binding_errors.h"

namespace vexa::js {

namespace {

// Keeps two failures apart: Nothing means an exception is already pending, so the marker error is
// returned and nothing is thrown twice; false means the object refused without an exception, so a
// message naming the property is made.
base::Status defined(v8::Maybe<bool> result, std::string_view name) {
  bool done = false;
  if (!result.To(&done)) return base::fail(exception_pending());
  if (!done) return base::fail(base::format_message("cannot define the property '%s'", name));
  return {};
}

}  // namespace

base::Status define_read_only(JsLock& js, v8::Local<v8::Object> object, std::string_view name,
                              v8::Local<v8::Value> value) {
  const auto attributes = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
  return defined(object->DefineOwnProperty(js.context, js.internalized_string(name), value, attributes), name);
}

base::Status define_property(JsLock& js, v8::Local<v8::Object> object, std::string_view name,
                             v8::Local<v8::Value> value) {
  return defined(object->DefineOwnProperty(js.context, js.internalized_string(name), value), name);
}

base::Status define_getter(JsLock& js, v8::Local<v8::Object> object, std::string_view name,
                           v8::Local<v8::Function> getter) {
  v8::PropertyDescriptor descriptor(getter, v8::Undefined(js.isolate));
  descriptor.set_enumerable(true);
  // As the property is not configurable, defining the name again with a different getter is
  // refused.
  descriptor.set_configurable(false);
  return defined(object->DefineProperty(js.context, js.internalized_string(name), descriptor), name);
}

base::Status define_constant_getter(JsLock& js, v8::Local<v8::Object> object, std::string_view name,
                                    v8::Local<v8::Value> value) {
  // The lambda captures nothing, as V8 takes a plain function pointer; the value travels as the
  // function's data, which also keeps it alive as long as the getter. kThrow below makes the
  // getter unusable with new.
  auto give_value = [](const v8::FunctionCallbackInfo<v8::Value>& info) { info.GetReturnValue().Set(info.Data()); };
  v8::Local<v8::Function> getter;
  if (!v8::Function::New(js.context, give_value, value, 0, v8::ConstructorBehavior::kThrow).ToLocal(&getter)) {
    return base::fail(exception_pending());
  }
  return define_getter(js, object, name, getter);
}

base::Status set_property(JsLock& js, v8::Local<v8::Object> object, std::string_view name, v8::Local<v8::Value> value) {
  return defined(object->Set(js.context, js.internalized_string(name), value), name);
}

}  // namespace vexa::js

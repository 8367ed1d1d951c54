#include "js/modules/data/shared_array.h"

#include <cstdint>
#include <string>

#include "js/engine/module_helpers.h"

namespace vexa::js::modules {

namespace {

constexpr std::string_view k_immutable = "SharedArray is immutable";

bool is_length(JsLock& js, v8::Local<v8::Value> key) {
  return key->IsString() && key.As<v8::String>()->StringEquals(js.internalized_string("length"));
}

// Whether a property key is an array index ("0", "17"; not "01" or "-1"), and which.
bool array_index(JsLock& js, v8::Local<v8::Value> key, std::uint32_t& index) {
  // Only text keys can be indices; asking a symbol for its index would throw. Converting a text
  // runs no script code.
  v8::Local<v8::Uint32> found;
  if (!key->IsString() || !key->ToArrayIndex(js.context).ToLocal(&found)) return false;
  index = found->Value();
  return true;
}

// A property descriptor as a plain object, the form a getOwnPropertyDescriptor trap returns.
base::Result<v8::Local<v8::Value>> descriptor(JsLock& js, v8::Local<v8::Value> value, bool writable, bool enumerable,
                                              bool configurable) {
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  VEXA_TRY(define_property(js, object, "value", value));
  VEXA_TRY(define_property(js, object, "writable", v8::Boolean::New(js.isolate, writable)));
  VEXA_TRY(define_property(js, object, "enumerable", v8::Boolean::New(js.isolate, enumerable)));
  VEXA_TRY(define_property(js, object, "configurable", v8::Boolean::New(js.isolate, configurable)));
  return v8::Local<v8::Value>(object);
}

// Parses one element's text and deep-freezes the result, as script code compiled once per runtime:
// the engine's own JSON.parse and Object.freeze, taken before any script could replace them, with
// no call into the host for every nested object.
constexpr std::string_view k_frozen_parser = R"((() => {
  'use strict';
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const isFrozen = Object.isFrozen;
  const ownKeys = Reflect.ownKeys;
  const deepFreeze = (value) => {
    if (value === null || typeof value !== 'object' || isFrozen(value)) return value;
    freeze(value);
    for (const key of ownKeys(value)) deepFreeze(value[key]);
    return value;
  };
  return (text) => deepFreeze(parse(text));
})())";

// The runtime's parser, compiled on first use and kept on the global object under a private key.
base::Result<v8::Local<v8::Function>> frozen_parser(JsLock& js) {
  v8::Local<v8::Object> global = js.context->Global();
  v8::Local<v8::Private> key = v8::Private::ForApi(js.isolate, js.internalized_string("vexa.sharedArray.parser"));
  v8::Local<v8::Value> kept;
  if (!global->GetPrivate(js.context, key).ToLocal(&kept)) return base::fail(exception_pending());
  if (kept->IsFunction()) return kept.As<v8::Function>();
  v8::ScriptOrigin origin(js.isolate, js.string("vexa/data"));
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> parser;
  if (!v8::Script::Compile(js.context, js.string(k_frozen_parser), &origin).ToLocal(&script) ||
      !script->Run(js.context).ToLocal(&parser)) {
    return base::fail(exception_pending());
  }
  if (!parser->IsFunction()) return base::fail("the shared array parser is not a function");
  bool stored = false;
  if (!global->SetPrivate(js.context, key, parser).To(&stored)) return base::fail(exception_pending());
  return parser.As<v8::Function>();
}

}  // namespace

SharedArray::SharedArray(const std::vector<std::string>& elements) {
  std::size_t total = 0;
  for (const std::string& element : elements) total += element.size();
  m_texts.reserve(total);
  m_ends.reserve(elements.size());
  for (const std::string& element : elements) {
    m_texts += element;
    m_ends.push_back(m_texts.size());
  }
}

base::Result<v8::Local<v8::Value>> SharedArray::new_object(JsLock& js) {
  struct Trap {
    std::string_view name;
    v8::MaybeLocal<v8::Function> function;
  };
  const Trap traps[] = {
      {"get", bound_function<&SharedArray::get>(js, "get", this)},
      {"has", bound_function<&SharedArray::has>(js, "has", this)},
      {"ownKeys", bound_function<&SharedArray::own_keys>(js, "ownKeys", this)},
      {"getOwnPropertyDescriptor",
       bound_function<&SharedArray::own_property_descriptor>(js, "getOwnPropertyDescriptor", this)},
      {"set", bound_function<&SharedArray::refuse_write>(js, "set", this)},
      {"defineProperty", bound_function<&SharedArray::refuse_write>(js, "defineProperty", this)},
      {"deleteProperty", bound_function<&SharedArray::refuse_write>(js, "deleteProperty", this)},
      {"preventExtensions", bound_function<&SharedArray::refuse_write>(js, "preventExtensions", this)},
      {"setPrototypeOf", bound_function<&SharedArray::refuse_write>(js, "setPrototypeOf", this)},
  };
  v8::Local<v8::Object> handler = v8::Object::New(js.isolate);
  for (const Trap& trap : traps) {
    v8::Local<v8::Function> function;
    if (!trap.function.ToLocal(&function)) return base::fail(exception_pending());
    VEXA_TRY(define_property(js, handler, trap.name, function));
  }
  // An array target makes Array.isArray, JSON.stringify and the array methods treat the object as
  // an array; the target itself stays empty.
  v8::Local<v8::Proxy> proxy;
  if (!v8::Proxy::New(js.context, v8::Array::New(js.isolate, 0), handler).ToLocal(&proxy)) {
    return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(proxy);
}

base::Result<bool> SharedArray::read_element(JsLock& js, v8::Local<v8::Value> key, v8::Local<v8::Value>& value) {
  std::uint32_t index = 0;
  if (!array_index(js, key, index) || index >= size()) return false;
  auto parser = frozen_parser(js);
  if (!parser) return base::fail(std::move(parser).error());
  v8::Local<v8::Value> text = js.string(element(index));
  if (!(*parser)->Call(js.context, v8::Undefined(js.isolate), 1, &text).ToLocal(&value)) {
    return base::fail(exception_pending());
  }
  return true;
}

base::Result<v8::Local<v8::Value>> SharedArray::get(JsLock& js, const Arguments& arguments) {
  v8::Local<v8::Value> key = arguments.at(1);
  if (is_length(js, key)) return v8::Local<v8::Value>(v8::Number::New(js.isolate, static_cast<double>(size())));
  v8::Local<v8::Value> value;
  auto found = read_element(js, key, value);
  if (!found) return base::fail(std::move(found).error());
  if (*found) return value;
  // Everything else (the array methods, Symbol.iterator) comes from the empty target.
  if (!arguments.at(0).As<v8::Object>()->Get(js.context, key).ToLocal(&value)) return base::fail(exception_pending());
  return value;
}

base::Result<bool> SharedArray::has(JsLock& js, const Arguments& arguments) {
  v8::Local<v8::Value> key = arguments.at(1);
  if (is_length(js, key)) return true;
  if (std::uint32_t index = 0; array_index(js, key, index)) return index < size();
  bool has = false;
  if (!arguments.at(0).As<v8::Object>()->Has(js.context, key).To(&has)) return base::fail(exception_pending());
  return has;
}

base::Result<v8::Local<v8::Value>> SharedArray::own_keys(JsLock& js, const Arguments&) {
  // The target's own non-configurable `length` must be listed too.
  v8::Local<v8::Array> keys = v8::Array::New(js.isolate, static_cast<int>(size() + 1));
  for (std::size_t index = 0; index < size(); ++index) {
    if (!keys->Set(js.context, static_cast<std::uint32_t>(index), js.string(std::to_string(index))).IsJust()) {
      return base::fail(exception_pending());
    }
  }
  if (!keys->Set(js.context, static_cast<std::uint32_t>(size()), js.internalized_string("length")).IsJust()) {
    return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(keys);
}

base::Result<v8::Local<v8::Value>> SharedArray::own_property_descriptor(JsLock& js, const Arguments& arguments) {
  v8::Local<v8::Value> key = arguments.at(1);
  // `length` keeps the target's shape (writable, not configurable), as the engine's checks require;
  // writing it still throws.
  if (is_length(js, key)) {
    return descriptor(js, v8::Number::New(js.isolate, static_cast<double>(size())), true, false, false);
  }
  v8::Local<v8::Value> value;
  auto found = read_element(js, key, value);
  if (!found) return base::fail(std::move(found).error());
  if (*found) return descriptor(js, value, false, true, true);
  if (!arguments.at(0).As<v8::Object>()->GetOwnPropertyDescriptor(js.context, key.As<v8::Name>()).ToLocal(&value)) {
    return base::fail(exception_pending());
  }
  return value;
}

base::Result<bool> SharedArray::refuse_write(JsLock& js, const Arguments&) {
  throw_type_error(js, k_immutable);
  return base::fail(exception_pending());
}

}  // namespace vexa::js::modules

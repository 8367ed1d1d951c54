/*
 * Gives scripts a console whose methods turn their arguments into text and pass one line per call
 * to the host's logger. Installation binds the logger and a level to each function as call data,
 * and the shared callback reads them back. Each argument is then formatted by a recursive walk, in
 * which nested_text picks the form of a value and object_text writes out containers, calling back
 * for their contents. The walk carries the path of enclosing objects, which is how it ends on
 * cycles.
 */
#include "js/engine/console.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vexa::js {

namespace {

// The name test also accepts objects that are not native errors but whose constructor name is
// exactly "Error".
bool is_error(JsLock& js, v8::Local<v8::Value> value) {
  return value->IsNativeError() ||
         (value->IsObject() && js.text(value.As<v8::Object>()->GetConstructorName()) == "Error");
}

// Kinds not tested for here, such as Uint8ClampedArray, get the general name.
std::string typed_array_name(v8::Local<v8::Value> value) {
  if (value->IsInt8Array()) return "Int8Array";
  if (value->IsInt16Array()) return "Int16Array";
  if (value->IsInt32Array()) return "Int32Array";
  if (value->IsBigInt64Array()) return "BigInt64Array";
  if (value->IsUint8Array()) return "Uint8Array";
  if (value->IsUint16Array()) return "Uint16Array";
  if (value->IsUint32Array()) return "Uint32Array";
  if (value->IsBigUint64Array()) return "BigUint64Array";
  if (value->IsFloat32Array()) return "Float32Array";
  if (value->IsFloat64Array()) return "Float64Array";
  return "TypedArray";
}

std::string nested_text(JsLock& js, v8::Local<v8::Value> value, std::vector<v8::Local<v8::Object>>& path);

std::string joined_elements(JsLock& js, v8::Local<v8::Object> object, std::uint32_t length,
                            std::vector<v8::Local<v8::Object>>& path) {
  std::string text;
  for (std::uint32_t index = 0; index < length; ++index) {
    v8::Local<v8::Value> element;
    // An element that cannot be read, for instance because its getter throws, counts as undefined.
    // Holes read as undefined too, so [1,,3] prints as [ 1, null, 3 ].
    if (!object->Get(js.context, index).ToLocal(&element)) element = v8::Undefined(js.isolate);
    if (index > 0) text += ", ";
    text += nested_text(js, element, path);
  }
  return text;
}

std::string object_text(JsLock& js, v8::Local<v8::Object> object, std::vector<v8::Local<v8::Object>>& path) {
  // The bytes are written as two-digit hex: a buffer holding 1 and 255 gives ArrayBuffer {
  // [Uint8Contents]: <01 ff>, byteLength: 2 }.
  if (object->IsArrayBuffer()) {
    auto buffer = object.As<v8::ArrayBuffer>();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer->GetBackingStore()->Data());
    std::string hex;
    for (std::size_t index = 0; index < buffer->ByteLength(); ++index) {
      hex += fmt::format("{}{:02x}", index == 0 ? "" : " ", bytes[index]);
    }
    return fmt::format("ArrayBuffer {{ [Uint8Contents]: <{}>, byteLength: {} }}", hex, buffer->ByteLength());
  }
  if (object->IsTypedArray()) {
    const auto length = static_cast<std::uint32_t>(object.As<v8::TypedArray>()->Length());
    const std::string name = typed_array_name(object);
    if (length == 0) return name + "(0) []";
    return fmt::format("{}({}) [ {} ]", name, length, joined_elements(js, object, length, path));
  }
  if (object->IsArray()) {
    const auto length = object.As<v8::Array>()->Length();
    if (length == 0) return "[]";
    return "[ " + joined_elements(js, object, length, path) + " ]";
  }
  v8::Local<v8::Array> keys;
  // Only own enumerable string keys are listed. When listing fails, as a proxy's trap can make it,
  // the object prints as if it had none.
  if (!object->GetOwnPropertyNames(js.context).ToLocal(&keys)) keys = v8::Array::New(js.isolate);
  if (keys->Length() == 0) {
    // A date normally has no enumerable keys of its own, so it is recognised here and printed as a
    // quoted ISO string. One that was given a property prints like a plain object, and an invalid
    // date, whose toISOString throws, falls through to {}.
    if (object->IsDate()) {
      v8::Local<v8::Value> to_iso;
      v8::Local<v8::Value> iso;
      if (object->Get(js.context, js.string("toISOString")).ToLocal(&to_iso) && to_iso->IsFunction() &&
          to_iso.As<v8::Function>()->Call(js.context, object, 0, nullptr).ToLocal(&iso)) {
        return "\"" + js.text(iso) + "\"";
      }
    }
    return "{}";
  }
  std::string text = "{ ";
  for (std::uint32_t index = 0; index < keys->Length(); ++index) {
    v8::Local<v8::Value> key;
    v8::Local<v8::Value> item;
    if (!keys->Get(js.context, index).ToLocal(&key)) continue;
    if (!object->Get(js.context, key).ToLocal(&item)) item = v8::Undefined(js.isolate);
    if (index > 0) text += ", ";
    // Keys stay unquoted while nested strings are quoted, so {a: "x"} prints as { a: "x" }.
    text += js.text(key) + ": " + nested_text(js, item, path);
  }
  return text + " }";
}

// The order of the tests matters: functions and errors are objects too, and must be caught before
// the walk would list their properties.
std::string nested_text(JsLock& js, v8::Local<v8::Value> value, std::vector<v8::Local<v8::Object>>& path) {
  if (value->IsUndefined() || value->IsNull()) return "null";
  if (value->IsFunction()) return "[object Function]";
  if (value->IsString()) return "\"" + js.text(value) + "\"";
  if (!value->IsObject()) return js.text(value);
  if (is_error(js, value)) return js.text(value);
  auto object = value.As<v8::Object>();
  // The path holds only the objects now being written, not all those seen before. An object that
  // contains itself as self prints as { self: [Circular] }, while one empty object placed twice in
  // an array prints in full both times: [ {}, {} ]. Each push therefore needs its matching pop.
  if (std::any_of(path.begin(), path.end(), [&](auto& seen) { return seen == object; })) return "[Circular]";
  path.push_back(object);
  std::string text = object_text(js, object, path);
  path.pop_back();
  return text;
}

void write_line(const v8::FunctionCallbackInfo<v8::Value>& info) {
  JsLock js{info.GetIsolate(), info.GetIsolate()->GetCurrentContext()};
  // The data holds the logger and the method's level.
  v8::Local<v8::Array> data = info.Data().As<v8::Array>();
  v8::Local<v8::Value> logger_value;
  v8::Local<v8::Value> level_value;
  // Slot 0 is the logger and slot 1 the level, in the order install_console stores them.
  if (!data->Get(js.context, 0).ToLocal(&logger_value) || !data->Get(js.context, 1).ToLocal(&level_value)) return;
  auto* logger = static_cast<base::Logger*>(logger_value.As<v8::External>()->Value());
  const auto level = static_cast<base::LogLevel>(level_value.As<v8::Int32>()->Value());
  std::string line;
  for (int index = 0; index < info.Length(); ++index) {
    if (index > 0) line += ' ';
    line += console_text(js, info[index]);
  }
  // Arguments "a" and "b" give the line "a b"; a call without arguments gives an empty line. The
  // text is built before the level is checked, so getters on the arguments run even when nothing
  // is logged.
  if (logger->enabled(level)) logger->log(level, line, {{"source", std::string("console")}});
}

}  // namespace

// At the top level a string prints without quotes and undefined is not turned into "null", unlike
// inside a container. Each call starts with an empty path, so arguments do not affect each other's
// cycle check.
std::string console_text(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsFunction()) return "[object Function]";
  if (!value->IsObject()) return js.text(value);
  if (is_error(js, value)) return js.text(value);
  std::vector<v8::Local<v8::Object>> path;
  return nested_text(js, value, path);
}

void install_console(JsLock& js, base::Logger& logger) {
  v8::Local<v8::Object> console = v8::Object::New(js.isolate);
  const std::pair<const char*, base::LogLevel> methods[] = {{"log", base::LogLevel::info},
                                                            {"debug", base::LogLevel::debug},
                                                            {"info", base::LogLevel::info},
                                                            {"warn", base::LogLevel::warning},
                                                            {"error", base::LogLevel::error}};
  for (const auto& [name, level] : methods) {
    // The External carries the bare address of the logger and does not keep it alive.
    v8::Local<v8::Value> parts[] = {v8::External::New(js.isolate, &logger),
                                    v8::Integer::New(js.isolate, static_cast<int>(level))};
    v8::Local<v8::Array> data = v8::Array::New(js.isolate, parts, 2);
    v8::Local<v8::Function> function;
    // A method whose function cannot be created is left out, and the others are still installed.
    if (!v8::Function::New(js.context, &write_line, data).ToLocal(&function)) continue;
    function->SetName(js.string(name));
    (void)console->Set(js.context, js.string(name), function).IsJust();
  }
  (void)js.context->Global()->Set(js.context, js.string("console"), console).IsJust();
}

}  // namespace vexa::js

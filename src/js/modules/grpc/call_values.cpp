/*
 * Converts between script values and the JSON and metadata of a gRPC call. On the way out, a
 * request is written as JSON text, with a slower path that first copies it to replace numbers JSON
 * cannot hold. On the way back, the message and the status go through JSON text and are parsed
 * into script objects, while headers and trailers are built directly. A script exception stays
 * pending and is passed on as such; other failures carry a message of their own.
 */
#include "js/modules/grpc/call_values.h"

#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/engine/binding_properties.h"

namespace vexa::js::modules::grpc {

namespace {

// A copy of plain objects and arrays with non-finite numbers as texts; `path` holds the objects
// being copied, so one that contains itself is found.
base::Result<v8::Local<v8::Value>> normalized(JsLock& js, v8::Local<v8::Value> value,
                                              std::vector<v8::Local<v8::Object>>& path) {
  if (value->IsNumber()) {
    const double number = value.As<v8::Number>()->Value();
    // JSON has no form for these numbers, and protobuf's JSON mapping reads exactly these three
    // texts as floating-point values.
    if (std::isnan(number)) return v8::Local<v8::Value>(js.string("NaN"));
    if (std::isinf(number)) return v8::Local<v8::Value>(js.string(number > 0 ? "Infinity" : "-Infinity"));
    return value;
  }
  const bool is_array = value->IsArray();
  // Only an object whose constructor is named "Object" is copied. Others, such as a Date or a
  // typed array, and objects without a prototype are passed through as they are, so Stringify
  // still treats them in its own way.
  if (!is_array && !(value->IsObject() && value.As<v8::Object>()->GetPrototype()->IsObject() &&
                     value.As<v8::Object>()->GetConstructorName()->StrictEquals(js.string("Object")))) {
    return value;
  }
  v8::Local<v8::Object> object = value.As<v8::Object>();
  // Only the objects around this one are in `path`, so sharing is not mistaken for a cycle: in {x:
  // s, y: s} the first s has been taken off again before the second is reached. An object that
  // holds itself is met while still on the path, which stops an endless recursion.
  for (const auto& seen : path) {
    if (seen->StrictEquals(object)) return base::fail("cyclic reference to an object found");
  }
  path.push_back(object);
  v8::Local<v8::Object> copy;
  if (is_array) {
    v8::Local<v8::Array> source = object.As<v8::Array>();
    v8::Local<v8::Array> target = v8::Array::New(js.isolate, static_cast<int>(source->Length()));
    for (std::uint32_t i = 0; i < source->Length(); ++i) {
      v8::Local<v8::Value> element;
      if (!source->Get(js.context, i).ToLocal(&element)) return base::fail(exception_pending());
      auto inner = normalized(js, element, path);
      if (!inner) return inner;
      if (target->Set(js.context, i, *inner).IsNothing()) return base::fail(exception_pending());
    }
    copy = target;
  } else {
    copy = v8::Object::New(js.isolate);
    v8::Local<v8::Array> keys;
    // These are the object's own enumerable keys without symbols, the same ones that JSON would
    // write.
    if (!object->GetOwnPropertyNames(js.context).ToLocal(&keys)) return base::fail(exception_pending());
    for (std::uint32_t i = 0; i < keys->Length(); ++i) {
      v8::Local<v8::Value> key;
      v8::Local<v8::Value> element;
      if (!keys->Get(js.context, i).ToLocal(&key) || !object->Get(js.context, key).ToLocal(&element)) {
        return base::fail(exception_pending());
      }
      auto inner = normalized(js, element, path);
      if (!inner) return inner;
      if (copy->Set(js.context, key, *inner).IsNothing()) return base::fail(exception_pending());
    }
  }
  // Taken off only on success; a failure ends the whole copy, so what is left in `path` no longer
  // matters.
  path.pop_back();
  return v8::Local<v8::Value>(copy);
}

}  // namespace

base::Result<std::string> request_json(JsLock& js, v8::Local<v8::Value> request) {
  // Most requests hold no non-finite number and no cycle: written at once, they need no copy.
  // JSON writes non-finite numbers as null, so a text without null needs nothing replaced; any
  // other text, or a failure, takes the copying path, which gives the precise error.
  {
    // The catch is limited to this block: an exception from the first attempt, such as the one for
    // a cycle, is dropped at its end, and the slower path starts with none pending.
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::String> json;
    if (v8::JSON::Stringify(js.context, request).ToLocal(&json)) {
      std::string text = js.text(json);
      // This is a plain text search, so a string such as "nullable" also leads to the copy. That
      // costs time but does not change the meaning of the result.
      if (text.find("null") == std::string::npos) return text;
    } else if (try_catch.HasTerminated()) {
      try_catch.ReThrow();
      return base::fail(exception_pending());
    }
  }
  std::vector<v8::Local<v8::Object>> path;
  auto copy = normalized(js, request, path);
  if (!copy) {
    // An exception thrown by script code during the copy, for example by a getter, is passed on
    // untouched. Only failures found here, such as a cycle, get the prefix.
    if (is_exception_pending(copy.error())) return base::fail(copy.error());
    return base::fail(base::format_message("unable to normalize number strings: %w", copy.error()));
  }
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::String> json;
  if (!v8::JSON::Stringify(js.context, *copy).ToLocal(&json)) {
    // Copying does not rule out a failure here: a BigInt, for one, cannot be written as JSON. The
    // exception is caught and its text becomes the message, except on termination, which has no
    // text to show.
    if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
      return base::fail(base::format_message("unable to serialise request object: %s", js.text(try_catch.Exception())));
    }
    return base::fail(exception_pending());
  }
  return js.text(json);
}

base::Result<v8::Local<v8::Value>> parsed_json(JsLock& js, const std::string& json) {
  v8::Local<v8::Value> value;
  if (!v8::JSON::Parse(js.context, js.string(json)).ToLocal(&value)) return base::fail(exception_pending());
  return value;
}

base::Result<v8::Local<v8::Object>> metadata_object(JsLock& js, const vexa::grpc::Metadata& metadata) {
  // Grouped first, so each key's list is made once, without reading the object back.
  std::map<std::string_view, std::vector<v8::Local<v8::Value>>> lists;
  for (const auto& [key, value] : metadata) lists[key].push_back(js.string(value));
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  for (auto& [key, values] : lists) {
    v8::Local<v8::Array> list = v8::Array::New(js.isolate, values.data(), values.size());
    if (object->Set(js.context, js.string(key), list).IsNothing()) return base::fail(exception_pending());
  }
  return object;
}

// Makes every part before setting any property, so a failed conversion returns an error and not a
// half-filled response. `message` is null when it is discarded and `error` is null when the status
// is 0, so scripts find both properties on each response.
base::Result<v8::Local<v8::Value>> invoke_response_value(JsLock& js, const vexa::grpc::ProtoDefinitions& definitions,
                                                         const vexa::grpc::MethodInfo& method,
                                                         const vexa::grpc::CallOutcome& outcome, bool discard_message) {
  v8::Local<v8::Object> response = v8::Object::New(js.isolate);
  v8::Local<v8::Value> message = v8::Null(js.isolate);
  if (!discard_message) {
    // A call with a non-zero status is converted from empty bytes, so nothing in outcome.response
    // reaches the script as a message.
    auto json =
        definitions.response_to_json(method, outcome.status_code == 0 ? outcome.response : std::string(), false);
    if (!json) return base::fail(base::format_message("unable to convert response object to JSON: %w", json.error()));
    auto value = parsed_json(js, *json);
    if (!value) return value;
    message = *value;
  }
  v8::Local<v8::Value> error = v8::Null(js.isolate);
  if (outcome.status_code != 0) {
    auto value = parsed_json(
        js, definitions.status_to_json(outcome.status_code, outcome.status_message, outcome.status_details));
    if (!value) return value;
    error = *value;
  }
  auto headers = metadata_object(js, outcome.headers);
  if (!headers) return base::fail(headers.error());
  auto trailers = metadata_object(js, outcome.trailers);
  if (!trailers) return base::fail(trailers.error());
  VEXA_TRY(set_property(js, response, "message", message));
  VEXA_TRY(set_property(js, response, "error", error));
  VEXA_TRY(set_property(js, response, "headers", *headers));
  VEXA_TRY(set_property(js, response, "trailers", *trailers));
  VEXA_TRY(set_property(js, response, "status", v8::Integer::New(js.isolate, outcome.status_code)));
  return v8::Local<v8::Value>(response);
}

}  // namespace vexa::js::modules::grpc

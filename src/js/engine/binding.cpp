/*
 * Runs native callback bodies under a guard and turns recorded exports into script values. A body
 * passed to run_guarded may throw C++ exceptions; they become script errors. ExportsBuilder only
 * records templates and values at first. Functions are made when values runs in a context, and
 * object and build each copy its result onto a new object.
 */
#include "js/engine/binding.h"

#include "base/message_format.h"

namespace vexa::js {
namespace binding_detail {

// C++ exceptions must not unwind through the engine's frames, so both handlers end here; only
// std::exception keeps its message.
void run_guarded(const v8::FunctionCallbackInfo<v8::Value>& info, CallbackBody body) {
  v8::Isolate* isolate = info.GetIsolate();
  JsLock js{isolate, isolate->GetCurrentContext()};
  try {
    body(js, info);
  } catch (const std::exception& exception) {
    throw_error(js, base::Error(exception.what()));
  } catch (...) {
    throw_error(js, base::Error("unknown C++ exception in a native function"));
  }
}

void illegal_constructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  JsLock js{isolate, isolate->GetCurrentContext()};
  throw_type_error(js, "Illegal constructor");
}

// On false a TypeError is already pending, so the caller must return at once. Calling Counter(5)
// without new reports "Class constructor Counter cannot be invoked without 'new'".
bool require_construct_call(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, const void* class_key) {
  if (info.IsConstructCall()) return true;
  throw_type_error(js, base::format_message("Class constructor %s cannot be invoked without 'new'",
                                            IsolateBindings::of(js.isolate).class_name(class_key)));
  return false;
}

}  // namespace binding_detail

ExportsBuilder& ExportsBuilder::value(std::string_view name, v8::Local<v8::Value> value) {
  m_entries.push_back(Entry{std::string(name), {}, value});
  return *this;
}

void ExportsBuilder::add(std::string_view name, v8::Local<v8::FunctionTemplate> function) {
  m_entries.push_back(Entry{std::string(name), function, {}});
}

std::vector<std::pair<std::string, v8::Local<v8::Value>>> ExportsBuilder::values(JsLock& js) const {
  std::vector<std::pair<std::string, v8::Local<v8::Value>>> values;
  values.reserve(m_entries.size());
  for (const Entry& entry : m_entries) {
    // An empty template marks an entry recorded through value, which passes through unchanged.
    if (entry.function.IsEmpty()) {
      values.emplace_back(entry.name, entry.value);
      continue;
    }
    v8::Local<v8::Function> function;
    if (!entry.function->GetFunction(js.context).ToLocal(&function)) continue;
    // Class constructors keep their class name; plain functions take the export's name.
    if (js.text(function->GetName()).empty()) function->SetName(js.string(entry.name));
    values.emplace_back(entry.name, function);
  }
  return values;
}

v8::MaybeLocal<v8::Object> ExportsBuilder::object(JsLock& js) const {
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  for (const auto& [name, value] : values(js)) {
    bool created = false;
    // A failed definition drops the half-filled object and returns an empty handle.
    if (!object->CreateDataProperty(js.context, js.string(name), value).To(&created)) return {};
  }
  return object;
}

Exports ExportsBuilder::build(JsLock& js) const {
  Exports exports;
  exports.named = values(js);
  exports.has_named = true;
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  for (const auto& [name, value] : exports.named) {
    bool created = false;
    // A failure here still returns the named exports with has_named set, but default_export is
    // never assigned.
    if (!object->CreateDataProperty(js.context, js.string(name), value).To(&created)) return exports;
  }
  exports.default_export = object;
  return exports;
}

}  // namespace vexa::js

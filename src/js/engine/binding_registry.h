#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

// The isolate data slot that points at the isolate's IsolateBindings.
inline constexpr std::uint32_t k_isolate_bindings_slot = 0;

// A host object kept alive by a script object. Subclasses hold the owning pointer; deleting the
// HeldObject releases the host's share of it. Destructors run without the script engine: they may not
// touch JavaScript.
class HeldObject {
 public:
  HeldObject() = default;
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;
  virtual ~HeldObject() = default;

 private:
  friend class IsolateBindings;
  v8::Global<v8::Object> m_handle;
  class IsolateBindings* m_owner = nullptr;
  std::size_t m_external_bytes = 0;
  HeldObject* m_previous = nullptr;
  HeldObject* m_next = nullptr;
};

// A shared host object held by a script object: the script's share; the module may keep another.
template <typename T>
class HeldShared final : public HeldObject {
 public:
  explicit HeldShared(std::shared_ptr<T> object) : m_object(std::move(object)) {}

 private:
  std::shared_ptr<T> m_object;
};

// Everything the binding layer keeps for one isolate: the class templates (made once per isolate),
// the host objects held by script objects, and the last script exceptions turned into errors.
//
// Lifetime: the owner of the isolate creates it after creating the isolate and destroys it under the
// isolate's Locker, before Isolate::Dispose. Its destructor frees every host object whose script
// object was not collected yet, so nothing bound outlives the isolate and nothing leaks.
class IsolateBindings {
 public:
  explicit IsolateBindings(v8::Isolate* isolate);
  ~IsolateBindings();
  IsolateBindings(const IsolateBindings&) = delete;
  IsolateBindings& operator=(const IsolateBindings&) = delete;

  // The isolate's bindings; a missing one is a programming error (std::logic_error).
  static IsolateBindings& of(v8::Isolate* isolate);
  // The isolate's bindings, or null.
  static IsolateBindings* find(v8::Isolate* isolate);

  // The class template registered under a type key in this isolate, or an empty handle.
  v8::Local<v8::FunctionTemplate> class_template(const void* type_key) const;
  // The template of a registered class's instances, or an empty handle.
  v8::Local<v8::ObjectTemplate> instance_template(const void* type_key) const;
  // The script name of a registered class ("" when unnamed or unknown).
  std::string_view class_name(const void* type_key) const;
  void add_class(const void* type_key, v8::Local<v8::FunctionTemplate> class_template, std::string name);

  // The script object holds the host object until the object is collected or these bindings end.
  // `external_bytes` of host memory are reported to the engine while it is held.
  void hold(v8::Local<v8::Object> object, std::unique_ptr<HeldObject> held, std::size_t external_bytes = 0);
  // How many host objects script objects still hold.
  std::size_t held_count() const { return m_held_count; }
  // The host memory (reported `external_bytes`) that script objects still hold.
  std::size_t held_external_bytes() const { return m_held_external_bytes; }

  // Held host memory that may pile up beyond what was held after the last collection this
  // triggered (or up to twice that, when more is held): small script objects holding large host
  // data give the engine no reason to collect.
  static constexpr std::size_t k_held_bytes_budget = 4 * 1024 * 1024;
  // Host memory newly held between young-generation collections: most host objects die
  // young (a response dropped by the next iteration), and freeing them this soon keeps the memory
  // they reuse small and warm in the cache. Full collections free what outlived that.
  static constexpr std::size_t k_young_held_bytes_budget = 1024 * 1024;

  // Remembers a script exception that became an error, so that throwing the error again in this
  // isolate re-raises the script's own value. Only the last few are kept.
  void remember_script_exception(v8::Local<v8::Value> exception, const base::Error& error);
  // The remembered script value for an error with this message and stack trace, or an empty handle.
  v8::Local<v8::Value> script_exception_for(const base::Error& error) const;

 private:
  struct ClassEntry {
    v8::Global<v8::FunctionTemplate> class_template;
    // Kept apart: asking the class template for it on every new instance costs more than the lookup.
    v8::Global<v8::ObjectTemplate> instance_template;
    std::string name;
  };
  struct ScriptException {
    std::string message;
    std::string stack_trace;
    v8::Global<v8::Value> value;
  };
  static constexpr std::size_t k_remembered_exceptions = 8;

  static void on_collected(const v8::WeakCallbackInfo<HeldObject>& info);
  void release(HeldObject* held);

  v8::Isolate* m_isolate;
  std::unordered_map<const void*, ClassEntry> m_classes;
  // Intrusive list: holding an object costs one allocation, the HeldObject itself.
  HeldObject* m_first_held = nullptr;
  std::size_t m_held_count = 0;
  // Host memory of collected objects not yet taken off the engine's count: weak callbacks may not
  // call the engine, so the next hold reports it.
  std::int64_t m_released_external_bytes = 0;
  std::size_t m_held_external_bytes = 0;
  std::size_t m_collect_above = k_held_bytes_budget;
  std::size_t m_held_since_young_collection = 0;
  std::vector<ScriptException> m_exceptions;
  std::size_t m_next_exception = 0;
};

}  // namespace vexa::js

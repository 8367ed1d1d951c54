/*
 * Keeps the per-isolate state of the bindings: class templates by type key, the C++ objects owned
 * by script objects, and recently caught script exceptions. The instance is reached through a data
 * slot of the isolate, which it fills on construction and clears on destruction. hold links an
 * object into a list and watches its script object through a weak handle; when that is collected,
 * on_collected calls release, which unlinks and deletes it. The byte counts kept along the way
 * decide when hold asks for a collection.
 */
#include "js/engine/binding_registry.h"

#include <algorithm>
#include <stdexcept>

#include "js/engine/engine.h"

namespace vexa::js {

IsolateBindings::IsolateBindings(v8::Isolate* isolate) : m_isolate(isolate) {
  if (isolate->GetData(k_isolate_bindings_slot) != nullptr) {
    throw std::logic_error("the isolate already has its bindings");
  }
  isolate->SetData(k_isolate_bindings_slot, this);
}

IsolateBindings::~IsolateBindings() {
  // release moves m_first_held on, which ends the loop. Each handle is reset first, so that no
  // weak callback can fire later with a pointer to a deleted object. The isolate must still be
  // alive here.
  while (m_first_held != nullptr) {
    HeldObject* held = m_first_held;
    held->m_handle.Reset();
    release(held);
  }
  m_classes.clear();
  m_exceptions.clear();
  m_isolate->SetData(k_isolate_bindings_slot, nullptr);
}

IsolateBindings& IsolateBindings::of(v8::Isolate* isolate) {
  IsolateBindings* bindings = find(isolate);
  if (bindings == nullptr) throw std::logic_error("the isolate has no IsolateBindings");
  return *bindings;
}

IsolateBindings* IsolateBindings::find(v8::Isolate* isolate) {
  return static_cast<IsolateBindings*>(isolate->GetData(k_isolate_bindings_slot));
}

v8::Local<v8::FunctionTemplate> IsolateBindings::class_template(const void* type_key) const {
  auto found = m_classes.find(type_key);
  if (found == m_classes.end()) return {};
  return found->second.class_template.Get(m_isolate);
}

v8::Local<v8::ObjectTemplate> IsolateBindings::instance_template(const void* type_key) const {
  auto found = m_classes.find(type_key);
  if (found == m_classes.end()) return {};
  return found->second.instance_template.Get(m_isolate);
}

// The view points into the stored entry, so adding the same type key again invalidates it.
std::string_view IsolateBindings::class_name(const void* type_key) const {
  auto found = m_classes.find(type_key);
  return found == m_classes.end() ? std::string_view() : std::string_view(found->second.name);
}

void IsolateBindings::add_class(const void* type_key, v8::Local<v8::FunctionTemplate> class_template,
                                std::string name) {
  ClassEntry& entry = m_classes[type_key];
  entry.class_template.Reset(m_isolate, class_template);
  entry.instance_template.Reset(m_isolate, class_template->InstanceTemplate());
  entry.name = std::move(name);
}

void IsolateBindings::hold(v8::Local<v8::Object> object, std::unique_ptr<HeldObject> owned,
                           std::size_t external_bytes) {
  HeldObject* held = owned.release();
  held->m_owner = this;
  held->m_external_bytes = external_bytes;
  const std::int64_t change = static_cast<std::int64_t>(external_bytes) - m_released_external_bytes;
  if (change != 0) {
    m_isolate->AdjustAmountOfExternalAllocatedMemory(change);
    m_released_external_bytes = 0;
  }
  // The object is linked and counted before the collections below, because their weak callbacks
  // change the same list and totals through release. The new object itself survives them, since
  // the caller's local handle still refers to it.
  held->m_handle.Reset(m_isolate, object);
  held->m_handle.SetWeak(held, &IsolateBindings::on_collected, v8::WeakCallbackType::kParameter);
  held->m_next = m_first_held;
  if (m_first_held != nullptr) m_first_held->m_previous = held;
  m_first_held = held;
  ++m_held_count;
  m_held_external_bytes += external_bytes;
  m_held_since_young_collection += external_bytes;
  if (m_held_since_young_collection > k_young_held_bytes_budget) {
    m_held_since_young_collection = 0;
    Engine::collect_young_generation(m_isolate);
  }
  if (m_held_external_bytes > m_collect_above) {
    // A full collection now; its weak callbacks release what scripts dropped, and what is still
    // held (a script may keep its responses, a batch holds all of its own) sets the next
    // threshold: doubling it keeps a growing kept set from costing a collection per object.
    m_isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kCritical);
    m_isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kNone);
    // The sum wins while less than one budget is held and the doubling above that: with a quarter
    // of a budget held the next threshold is 1.25 budgets, with three held it is six.
    m_collect_above = std::max(m_held_external_bytes + k_held_bytes_budget, 2 * m_held_external_bytes);
  }
}

void IsolateBindings::on_collected(const v8::WeakCallbackInfo<HeldObject>& info) {
  // First-pass weak callback: reset the handle, then free host memory; no script engine calls here.
  HeldObject* held = info.GetParameter();
  held->m_handle.Reset();
  held->m_owner->release(held);
}

// The handle must have been reset by the caller. The neighbours are joined and the byte count is
// read before the delete, as both live in the object.
void IsolateBindings::release(HeldObject* held) {
  if (held->m_previous != nullptr) held->m_previous->m_next = held->m_next;
  if (held->m_next != nullptr) held->m_next->m_previous = held->m_previous;
  if (m_first_held == held) m_first_held = held->m_next;
  --m_held_count;
  m_held_external_bytes -= held->m_external_bytes;
  // Just counted here, since this can run inside a weak callback where the engine must not be
  // called; hold takes the number into account later.
  m_released_external_bytes += static_cast<std::int64_t>(held->m_external_bytes);
  delete held;
}

void IsolateBindings::remember_script_exception(v8::Local<v8::Value> exception, const base::Error& error) {
  ScriptException remembered{error.message(), error.stack_trace(), v8::Global<v8::Value>(m_isolate, exception)};
  // The list grows to its limit and then becomes a ring: m_next_exception names the slot to
  // overwrite and returns to 0 after the last one. The handles are strong, so a remembered
  // exception stays alive until its slot is reused or the bindings are destroyed.
  if (m_exceptions.size() < k_remembered_exceptions) {
    m_exceptions.push_back(std::move(remembered));
    return;
  }
  m_exceptions[m_next_exception] = std::move(remembered);
  m_next_exception = (m_next_exception + 1) % k_remembered_exceptions;
}

v8::Local<v8::Value> IsolateBindings::script_exception_for(const base::Error& error) const {
  for (const ScriptException& remembered : m_exceptions) {
    // The match is by text, so a copied error still finds its script value, while one whose
    // message or trace was changed does not.
    if (remembered.stack_trace == error.stack_trace() && remembered.message == error.message()) {
      return remembered.value.Get(m_isolate);
    }
  }
  return {};
}

}  // namespace vexa::js

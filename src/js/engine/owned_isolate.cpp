/*
 * Keeps one V8 isolate under a single owner: destruction and move assignment both go through
 * reset(), which ends the bindings under the isolate's lock before disposing of the isolate.
 */
#include "js/engine/owned_isolate.h"

#include <v8.h>

#include <utility>

#include "js/engine/binding_registry.h"

namespace vexa::js {

OwnedIsolate::OwnedIsolate() noexcept = default;

OwnedIsolate::OwnedIsolate(v8::Isolate* isolate) noexcept : m_isolate(isolate) {}

OwnedIsolate::~OwnedIsolate() { reset(); }

// The source is left null, so its own reset() returns at once and the isolate is disposed of once.
OwnedIsolate::OwnedIsolate(OwnedIsolate&& other) noexcept
    : m_isolate(std::exchange(other.m_isolate, nullptr)), m_bindings(std::move(other.m_bindings)) {}

OwnedIsolate& OwnedIsolate::operator=(OwnedIsolate&& other) noexcept {
  if (this != &other) {
    reset();
    m_isolate = std::exchange(other.m_isolate, nullptr);
    m_bindings = std::move(other.m_bindings);
  }
  return *this;
}

IsolateBindings& OwnedIsolate::add_bindings() {
  m_bindings = std::make_unique<IsolateBindings>(m_isolate);
  return *m_bindings;
}

void OwnedIsolate::reset() noexcept {
  if (m_isolate == nullptr) return;
  if (m_bindings) {
    // Host objects and the class templates' handles go while the isolate still exists.
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    m_bindings.reset();
  }
  // The scopes above have closed by now; V8 refuses to dispose of an isolate that is still
  // entered.
  std::exchange(m_isolate, nullptr)->Dispose();
}

}  // namespace vexa::js

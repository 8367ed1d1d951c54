#pragma once

#include <memory>

namespace v8 {
class Isolate;
}  // namespace v8

namespace vexa::js {

class IsolateBindings;

// The one owner of an isolate made by Engine::new_isolate: disposes of it when it ends, and, when
// it made them, ends the isolate's IsolateBindings first, under the isolate's Locker. Everything
// else bound to the isolate (contexts, Globals, a runtime's modules) must end before the holder:
// declare the holder before them. Moving transfers the isolate; a moved-from holder owns nothing.
class OwnedIsolate {
 public:
  // Out of line: the bindings' type is complete only there.
  OwnedIsolate() noexcept;
  explicit OwnedIsolate(v8::Isolate* isolate) noexcept;
  ~OwnedIsolate();
  OwnedIsolate(OwnedIsolate&& other) noexcept;
  OwnedIsolate& operator=(OwnedIsolate&& other) noexcept;
  OwnedIsolate(const OwnedIsolate&) = delete;
  OwnedIsolate& operator=(const OwnedIsolate&) = delete;

  v8::Isolate* get() const noexcept { return m_isolate; }
  v8::Isolate* operator->() const noexcept { return m_isolate; }
  explicit operator bool() const noexcept { return m_isolate != nullptr; }

  // Makes the isolate's IsolateBindings, kept until the isolate is disposed. Call it once, before
  // anything binds a host object; the isolate need not be locked.
  IsolateBindings& add_bindings();
  // Ends the bindings and disposes of the isolate now. The calling thread must not hold the
  // isolate's lock on another stack (a parked fiber's): the holder takes it for the bindings.
  void reset() noexcept;

 private:
  v8::Isolate* m_isolate = nullptr;
  std::unique_ptr<IsolateBindings> m_bindings;
};

}  // namespace vexa::js

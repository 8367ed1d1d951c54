#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "debug/captured_value.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules {

// The script values one runtime captured for the debugger. The breakpoint manager holds them as
// opaque CapturedValues and may drop one on any thread (a VU id shared by several runtimes); the
// handle itself is released here, on the owner's thread, at its next keep() or at close().
class ScriptValueStore : public std::enable_shared_from_this<ScriptValueStore> {
 public:
  static std::shared_ptr<ScriptValueStore> create() {
    return std::shared_ptr<ScriptValueStore>(new ScriptValueStore());
  }
  ~ScriptValueStore();
  ScriptValueStore(const ScriptValueStore&) = delete;
  ScriptValueStore& operator=(const ScriptValueStore&) = delete;

  // Owner's thread: holds the value by reference for as long as the result lives.
  std::shared_ptr<debug::CapturedValue> keep(JsLock& js, v8::Local<v8::Value> value);
  // Owner's thread: the value, or empty when it is another runtime's or the store was closed.
  v8::Local<v8::Value> get(JsLock& js, const debug::CapturedValue& value) const;
  // Owner's thread, isolate locked: releases every handle; later values read as empty.
  void close();

 private:
  class Held;
  ScriptValueStore() = default;
  // Any thread.
  void release(std::uint32_t slot);
  // Owner's thread: frees the slots released elsewhere.
  void reclaim();

  std::mutex m_release_mutex;
  std::vector<std::uint32_t> m_released;
  bool m_closed = false;
  // Owner's thread only.
  std::vector<v8::Global<v8::Value>> m_slots;
  std::vector<std::uint32_t> m_free;
};

}  // namespace vexa::js::modules

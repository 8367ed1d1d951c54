/*
 * Keeps script handles in numbered slots, so that other threads can drop captured values without
 * touching the isolate. keep() fills a slot and returns a Held with its number. When the last
 * reference goes, release() merely queues that number under the mutex, and the next keep() runs
 * reclaim() to reset the handle and reuse the slot. close() ends the cycle by resetting the
 * handles, after which release() queues nothing.
 */
#include "js/modules/debug/script_value_store.h"

#include <utility>

namespace vexa::js::modules {

class ScriptValueStore::Held final : public debug::CapturedValue {
 public:
  // The base is initialised before the members, so store.get() is read before store is moved from.
  Held(std::shared_ptr<ScriptValueStore> store, std::uint32_t slot)
      : debug::CapturedValue(store.get()), m_store(std::move(store)), m_slot(slot) {}
  ~Held() override { m_store->release(m_slot); }
  std::uint32_t slot() const { return m_slot; }

 private:
  std::shared_ptr<ScriptValueStore> m_store;
  std::uint32_t m_slot;
};

ScriptValueStore::~ScriptValueStore() {
  // Every Held keeps the store alive, so nothing is left here but handles close() already reset.
  for (auto& slot : m_slots) slot.Reset();
}

std::shared_ptr<debug::CapturedValue> ScriptValueStore::keep(JsLock& js, v8::Local<v8::Value> value) {
  reclaim();
  std::uint32_t slot = 0;
  if (!m_free.empty()) {
    slot = m_free.back();
    m_free.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(m_slots.size());
    m_slots.emplace_back();
  }
  m_slots[slot].Reset(js.isolate, value);
  return std::make_shared<Held>(shared_from_this(), slot);
}

v8::Local<v8::Value> ScriptValueStore::get(JsLock& js, const debug::CapturedValue& value) const {
  // Comes first because it makes the cast below valid: values owned by this store are Held
  // objects.
  if (value.owner() != this) return {};
  const auto& held = static_cast<const Held&>(value);
  if (held.slot() >= m_slots.size() || m_slots[held.slot()].IsEmpty()) return {};
  return m_slots[held.slot()].Get(js.isolate);
}

void ScriptValueStore::release(std::uint32_t slot) {
  std::lock_guard lock(m_release_mutex);
  if (!m_closed) m_released.push_back(slot);
}

void ScriptValueStore::reclaim() {
  std::vector<std::uint32_t> released;
  {
    std::lock_guard lock(m_release_mutex);
    // Swapped out so that the handles are reset without the lock, and a release() elsewhere waits
    // only briefly.
    released.swap(m_released);
  }
  for (std::uint32_t slot : released) {
    m_slots[slot].Reset();
    m_free.push_back(slot);
  }
}

void ScriptValueStore::close() {
  {
    std::lock_guard lock(m_release_mutex);
    m_closed = true;
    m_released.clear();
  }
  for (auto& slot : m_slots) slot.Reset();
  m_free.clear();
  m_slots.clear();
}

}  // namespace vexa::js::modules

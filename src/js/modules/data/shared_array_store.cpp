#include "js/modules/data/shared_array_store.h"

#include <mutex>

namespace vexa::js::modules {

base::Result<SharedArray*> SharedArrayStore::get_or_fill(std::string_view name, const Fill& fill) {
  if (m_filling_thread.load() == std::this_thread::get_id()) {
    return base::fail("a SharedArray can't be made while the function of another SharedArray runs");
  }
  {
    std::shared_lock lock(m_mutex);
    if (auto found = m_arrays.find(name); found != m_arrays.end()) return found->second.get();
  }
  std::unique_lock lock(m_mutex);
  if (auto found = m_arrays.find(name); found != m_arrays.end()) return found->second.get();
  struct FillingThread {
    std::atomic<std::thread::id>& id;
    explicit FillingThread(std::atomic<std::thread::id>& thread) : id(thread) { id = std::this_thread::get_id(); }
    ~FillingThread() { id = std::thread::id(); }
  };
  base::Result<std::vector<std::string>> elements;
  {
    FillingThread filling(m_filling_thread);
    elements = fill();
  }
  if (!elements) return base::fail(std::move(elements).error());
  auto array = std::make_unique<SharedArray>(std::move(*elements));
  SharedArray* stored = array.get();
  m_arrays.emplace(std::string(name), std::move(array));
  return stored;
}

}  // namespace vexa::js::modules

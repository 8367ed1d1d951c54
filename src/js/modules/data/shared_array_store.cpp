#include "js/modules/data/shared_array_store.h"

#include <mutex>

namespace vexa::js::modules {

base::Result<SharedArray*> SharedArrayStore::get_or_fill(std::string_view name, const Fill& fill) {
  {
    std::shared_lock lock(m_mutex);
    if (auto found = m_arrays.find(name); found != m_arrays.end()) return found->second.get();
  }
  // Filled without the lock: the function may make another shared array, or park its VU's fiber
  // while another VU on the same worker thread asks for an array, and a held lock would then never
  // be released. Two first fills of one name that race both run; the first one stored is kept.
  auto elements = fill();
  if (!elements) return base::fail(std::move(elements).error());
  std::unique_lock lock(m_mutex);
  auto [entry, inserted] = m_arrays.try_emplace(std::string(name));
  if (inserted) entry->second = std::make_unique<SharedArray>(*elements);
  return entry->second.get();
}

}  // namespace vexa::js::modules

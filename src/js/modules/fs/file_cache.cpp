/*
 * Looks a path up under a shared lock, loads it unlocked, then stores it under an exclusive one.
 */
#include "js/modules/fs/file_cache.h"

#include <mutex>

namespace vexa::js::modules::fs {

base::Result<std::shared_ptr<const std::string>> FileCache::get_or_load(const std::string& path, const Load& load) {
  {
    std::shared_lock lock(m_mutex);
    if (auto found = m_files.find(path); found != m_files.end()) return found->second;
  }
  auto loaded = load();
  // A failed load stores nothing, so a later open of the path tries again.
  if (!loaded) return base::fail(std::move(loaded).error());
  std::unique_lock lock(m_mutex);
  return m_files.try_emplace(path, std::move(*loaded)).first->second;
}

std::size_t FileCache::size() const {
  std::shared_lock lock(m_mutex);
  return m_files.size();
}

}  // namespace vexa::js::modules::fs

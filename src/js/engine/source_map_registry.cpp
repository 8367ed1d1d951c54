/*
 * Keeps shared source maps by URL: lookups share the lock, add takes it alone, and adding a null
 * map removes the URL's entry.
 */
#include "js/engine/source_map_registry.h"

#include <mutex>

namespace vexa::js {

void SourceMapRegistry::add(const std::string& url, std::shared_ptr<const SourceMap> map) {
  std::unique_lock lock(m_mutex);
  if (map) {
    m_maps[url] = std::move(map);
  } else {
    m_maps.erase(url);
  }
}

std::shared_ptr<const SourceMap> SourceMapRegistry::find(const std::string& url) const {
  std::shared_lock lock(m_mutex);
  auto found = m_maps.find(url);
  return found == m_maps.end() ? nullptr : found->second;
}

}  // namespace vexa::js

/*
 * Answers a secret lookup from a per-source cache and asks the source only on a miss. The
 * constructor pairs each source with a cache; get fills it after a successful fetch and registers
 * the value for redaction.
 */
#include "secrets/manager.h"

#include <mutex>

#include "base/message_format.h"
#include "base/secret_values.h"

namespace vexa::secrets {

Manager::Manager(SourceSet sources, std::shared_ptr<log::RedactionHook> hook) : m_hook(std::move(hook)) {
  std::shared_ptr<Source> default_source;
  std::shared_ptr<Cache> default_cache;
  if (auto found = sources.find("default"); found != sources.end()) {
    default_source = found->second;
    default_cache = std::make_shared<Cache>();
  }
  for (auto& [name, source] : sources) {
    // The entry "default" and any other name holding the same pointer get one cache, so a key read
    // under both names can be served by one fetch.
    const bool shares_default = default_source && source == default_source;
    m_caches[name] = CachedSource{source, shares_default ? default_cache : std::make_shared<Cache>()};
  }
}

base::Result<std::string> Manager::get(const std::string& source_name, const std::string& key) {
  if (m_caches.empty()) return base::fail("no secret sources are configured");
  const auto found = m_caches.find(source_name);
  if (found == m_caches.end()) {
    return base::fail(base::format_message("no secret source with name %q is configured", source_name));
  }
  Cache& cache = *found->second.cache;
  {
    std::shared_lock lock(cache.mutex);
    if (auto value = cache.values.find(key); value != cache.values.end()) return value->second;
  }
  // No lock is held here, because a source may sleep or wait on the network. A failure is not
  // cached, so the next call asks again.
  auto value = found->second.source->get(key);
  if (!value) return value;
  {
    std::unique_lock lock(cache.mutex);
    cache.values[key] = *value;
  }
  // Both ignore values that are blank after trimming white space.
  if (m_hook) m_hook->add_secret(*value);
  base::process_secret_values().add(*value);
  return value;
}

}  // namespace vexa::secrets

/*
 * Answers a key from a map fixed at construction, failing when the key is absent.
 */
#include "secrets/map_source.h"

namespace vexa::secrets {

base::Result<std::string> MapSource::get(const std::string& key) {
  const auto found = m_values.find(key);
  if (found == m_values.end()) return base::fail("no value");
  return found->second;
}

}  // namespace vexa::secrets

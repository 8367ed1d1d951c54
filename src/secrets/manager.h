#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "log/redaction_hook.h"
#include "secrets/source.h"

namespace vexa::secrets {

// Between the scripts and the sources of a run: asks a source for a key at most once (barring two
// first reads at the same moment), and registers every value it hands out for redaction, in the
// log and everywhere else text leaves the process. Thread-safe.
class Manager {
 public:
  // `hook` may be null (no log to redact, in tests).
  Manager(SourceSet sources, std::shared_ptr<log::RedactionHook> hook);

  base::Result<std::string> get(const std::string& source_name, const std::string& key);
  bool has_sources() const { return !m_caches.empty(); }

 private:
  struct Cache {
    std::shared_mutex mutex;
    std::map<std::string, std::string> values;
  };
  struct CachedSource {
    std::shared_ptr<Source> source;
    // Shared by a source that stands under its own name and as "default".
    std::shared_ptr<Cache> cache;
  };

  std::shared_ptr<log::RedactionHook> m_hook;
  std::map<std::string, CachedSource> m_caches;
};

}  // namespace vexa::secrets

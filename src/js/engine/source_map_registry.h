#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace vexa::js {

class SourceMap;

// The source maps of a test run's compiled modules by URL, so that stack traces of any VU point
// at the lines the user wrote. Written while modules compile, read by every VU afterwards.
class SourceMapRegistry {
 public:
  void add(const std::string& url, std::shared_ptr<const SourceMap> map);
  std::shared_ptr<const SourceMap> find(const std::string& url) const;

 private:
  mutable std::shared_mutex m_mutex;
  std::map<std::string, std::shared_ptr<const SourceMap>, std::less<>> m_maps;
};

}  // namespace vexa::js

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::js::modules::fs {

// The run's opened files: cleaned absolute path to the file's bytes, read once and never changed,
// shared by every VU's File objects. Safe for concurrent use; no lock is held while a file is read.
class FileCache {
 public:
  // Gives the file's bytes shared, so the file system that read them (which keeps what a test
  // read, for archives) and this cache hold one copy.
  using Load = std::function<base::Result<std::shared_ptr<const std::string>>()>;

  // The bytes stored for the path; when there are none, `load` reads them and they are stored.
  // Two first opens racing may both load, but the first stored copy is the one both get.
  base::Result<std::shared_ptr<const std::string>> get_or_load(const std::string& path, const Load& load);

  std::size_t size() const;

 private:
  mutable std::shared_mutex m_mutex;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> m_files;
};

}  // namespace vexa::js::modules::fs

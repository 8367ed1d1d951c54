#include "js/modules/debug/test_source_reader.h"

#include <memory>

#include "loader/cache_on_read_fs.h"

namespace vexa::js::modules {

debug::SourceReader make_test_source_reader(const loader::FileSystemTable& file_systems) {
  auto found = file_systems.find(loader::k_file_scheme);
  if (found == file_systems.end() || !found->second) return {};
  std::shared_ptr<base::FileSystem> files = found->second;
  return [files](const std::string& path) -> base::Result<std::string> {
    // Reading through the remembering layer itself would record the path: ask its copy instead.
    if (auto* cache = dynamic_cast<loader::CacheLayerGetter*>(files.get())) return cache->caching_fs().read_file(path);
    return files->read_file(path);
  };
}

}  // namespace vexa::js::modules

/*
 * Wires up the file systems of a run from local files, one for each URL scheme; the host is
 * reached only through the "file" entry.
 */
#include "loader/file_system_table.h"

#include "base/cached_file_system.h"
#include "base/memory_file_system.h"
#include "loader/cache_on_read_fs.h"

namespace vexa::loader {

FileSystemTable make_local_file_system_table(std::shared_ptr<base::FileSystem> host) {
  FileSystemTable table;
  table.emplace(k_file_scheme,
                std::make_shared<CacheOnReadFs>(std::make_shared<base::CachedFileSystem>(std::move(host))));
  table.emplace(k_https_scheme, std::make_shared<base::MemoryFileSystem>());
  return table;
}

}  // namespace vexa::loader

#pragma once

#include "base/file_system.h"

namespace vexa::base {

// The real disk. Writes do not create missing directories; errors carry the system's reason.
class OsFileSystem final : public FileSystem {
 public:
  Result<std::string> read_file(std::string_view path) override;
  Status write_file(std::string_view path, std::string_view data,
                    FilePermissions permissions = FilePermissions::shared) override;
  Status append_file(std::string_view path, std::string_view data,
                     FilePermissions permissions = FilePermissions::shared) override;
  Result<FileInfo> stat(std::string_view path) override;
  Status make_directories(std::string_view path) override;
  Status remove(std::string_view path) override;
  Result<std::vector<std::string>> list_directory(std::string_view path) override;
};

}  // namespace vexa::base

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_system.h"

namespace vexa::loader {

// Runs every path through a path-changing function before forwarding the call to its source, as
// archives need to map the paths a script asks for onto where the archive stored them. A failure
// of the function is returned as "OPERATION PATH: reason" with the path the caller gave.
class ChangePathFs final : public base::FileSystem {
 public:
  using PathChanger = std::function<base::Result<std::string>(std::string_view path)>;

  static constexpr std::string_view k_name = "ChangePathFs";

  ChangePathFs(std::shared_ptr<base::FileSystem> source, PathChanger change_path);

  std::string_view name() const { return k_name; }

  base::Result<std::string> read_file(std::string_view path) override;
  base::Result<std::shared_ptr<const std::string>> read_shared_file(std::string_view path) override;
  base::Status write_file(std::string_view path, std::string_view data,
                          base::FilePermissions permissions = base::FilePermissions::shared) override;
  base::Status append_file(std::string_view path, std::string_view data,
                           base::FilePermissions permissions = base::FilePermissions::shared) override;
  base::Result<base::FileInfo> stat(std::string_view path) override;
  base::Status make_directories(std::string_view path) override;
  base::Status remove(std::string_view path) override;
  base::Result<std::vector<std::string>> list_directory(std::string_view path) override;

 private:
  base::Result<std::string> changed(std::string_view operation, std::string_view path) const;

  std::shared_ptr<base::FileSystem> m_source;
  PathChanger m_change_path;
};

}  // namespace vexa::loader

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file_system.h"
#include "base/logger.h"

namespace vexa::secrets {

// Answers one question: given a key, what is the secret value? Get may be called from many threads.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::string description() const = 0;
  virtual base::Result<std::string> get(const std::string& key) = 0;
};

// What a source's constructor receives.
struct SourceParams {
  // The configuration after the source type, without its "name=" and "default" items.
  std::string config_argument;
  std::shared_ptr<base::Logger> logger;
  std::map<std::string, std::string> environment;
  std::shared_ptr<base::FileSystem> file_system;
  // Where relative file names are looked up; empty: they are taken as they are.
  std::string working_directory;
  // The permission bits of a file on disk, when they can be known; for warnings about secret files
  // that other users may read.
  std::function<std::optional<unsigned>(const std::string& path)> file_permissions;
};

using SourceConstructor = std::function<base::Result<std::shared_ptr<Source>>(const SourceParams&)>;

// Source name to source; "default" is the one used when a script names none. One source may stand
// under two names (its own and "default").
using SourceSet = std::map<std::string, std::shared_ptr<Source>>;

}  // namespace vexa::secrets

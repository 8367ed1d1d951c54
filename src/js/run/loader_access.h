#pragma once

#include "base/logger.h"
#include "js/engine/compiler.h"
#include "js/engine/module_resolver.h"
#include "loader/file_system_table.h"
#include "loader/remote_fetch.h"

namespace vexa::js {

// Specifiers and sources through the run's file system table: local files, and https modules
// fetched once and kept. The table and logger must outlive the resolver that uses these.
SourceAccess loader_source_access(base::Logger& logger, const loader::FileSystemTable& file_systems,
                                  loader::FetchOptions fetch_options = {});

// Source maps named by a script's comment, read the same way as modules; a module from https can
// never name a local file.
SourceMapLoader loader_source_map_loader(base::Logger& logger, const loader::FileSystemTable& file_systems,
                                         loader::FetchOptions fetch_options = {});

}  // namespace vexa::js

#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/extension_registry.h"
#include "secrets/source.h"

namespace vexa::secrets {

// The sources built into the program by type: "file", "mock" and "url".
std::map<std::string, SourceConstructor> builtin_source_constructors();

// The built-in constructors and those registered as "secret-source" extensions.
base::Result<std::map<std::string, SourceConstructor>> source_constructors(const base::ExtensionRegistry& registry);

// Builds the named set from the values of --secret-source, in order. `params` gives everything but
// the configuration argument, which each value supplies.
base::Result<SourceSet> build_source_set(const std::vector<std::string>& values, const SourceParams& params,
                                         const std::map<std::string, SourceConstructor>& constructors);

}  // namespace vexa::secrets

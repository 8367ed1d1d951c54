#pragma once

#include <memory>

#include "secrets/source.h"

namespace vexa::secrets {

// "file": "key=value" lines of a file, read once when the source is made. The configuration is the
// file name, alone or as "filename=NAME".
base::Result<std::shared_ptr<Source>> make_file_source(const SourceParams& params);

}  // namespace vexa::secrets

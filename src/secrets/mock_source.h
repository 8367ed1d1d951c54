#pragma once

#include <memory>

#include "secrets/source.h"

namespace vexa::secrets {

// "mock": the values are the configuration itself, "key=value" items separated by ",".
base::Result<std::shared_ptr<Source>> make_mock_source(const SourceParams& params);

}  // namespace vexa::secrets

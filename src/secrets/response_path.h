#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::secrets {

// The text at a dotted path ("data.value", "items.0.token") of a JSON body: object keys, and
// numeric indexes of arrays; "\." is a dot inside a key. Fails when nothing is there or when what
// is there is not a JSON string.
base::Result<std::string> text_at_path(std::string_view body, std::string_view path);

}  // namespace vexa::secrets

#pragma once

#include <string_view>
#include <vector>

namespace vexa::secrets {

// The items of a source's configuration, split at every ","; an empty configuration has none.
std::vector<std::string_view> split_config_items(std::string_view configuration);

}  // namespace vexa::secrets

#pragma once

#include <string_view>

namespace vexa::net {

// A host name with an optional leading "*" or "*." ("*.example.com", "*example.com", "*"), made of
// dot-separated labels of letters, digits and inner hyphens. The empty pattern is valid.
bool is_valid_hostname_pattern(std::string_view pattern);

// A host-name pattern optionally followed by ":port" (one to five digits): "*.api.test:8443".
bool is_valid_host_pattern(std::string_view pattern);

}  // namespace vexa::net

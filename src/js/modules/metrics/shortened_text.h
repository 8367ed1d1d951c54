#pragma once

#include <string>
#include <string_view>

namespace vexa::js::modules {

// A value's text as error messages show it: under 100 code points as it is; longer, its first 50
// code points, "... omitting N characters ...", and its last 50 (N = length - 100).
std::string shortened_text(std::string_view utf8);

}  // namespace vexa::js::modules

#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "js/modules/html/selector.h"

namespace vexa::js::modules::html {

// Compiles selector text: type, universal, class, id and attribute selectors (= ~= |= ^= $= *=,
// with the i and s flags), the four combinators, lists, and the pseudo-classes of selector.h.
// Anything else fails with a message naming the text and where it went wrong.
base::Result<std::shared_ptr<const SelectorList>> parse_selector(std::string_view text);

}  // namespace vexa::js::modules::html

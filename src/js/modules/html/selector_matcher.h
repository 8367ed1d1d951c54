#pragma once

#include <gumbo.h>

#include <vector>

#include "js/modules/html/selector.h"

namespace vexa::js::modules::html {

// Whether the element matches any selector of the list. Ancestors and siblings outside any
// selection count, as in a browser's element.matches().
bool matches(const GumboNode* element, const SelectorList& list);

// The descendants of `scope` (not `scope` itself) that match, in document order.
std::vector<const GumboNode*> select_descendants(const GumboNode* scope, const SelectorList& list);
// The first of them, or null.
const GumboNode* select_first_descendant(const GumboNode* scope, const SelectorList& list);

}  // namespace vexa::js::modules::html

#pragma once

#include <gumbo.h>

#include <string>

namespace vexa::js::modules::html {

// The node as HTML text, by the HTML fragment serialisation rules (void elements without end
// tags, raw text in script and style). Walks with an explicit stack, never by recursion.
std::string outer_html(const GumboNode* node);
// The node's children as HTML text; a document's begins with its doctype.
std::string inner_html(const GumboNode* node);

}  // namespace vexa::js::modules::html

#pragma once

#include <gumbo.h>

#include <optional>
#include <string>
#include <vector>

#include "js/engine/binding.h"
#include "js/modules/html/element_ref.h"
#include "js/modules/html/form_values.h"
#include "js/modules/html/selector.h"

namespace vexa::js::modules::html {

// The element object for a node: the element type its tag names (an "a" is an AnchorElement),
// a plain Element for other tags and other nodes.
base::Result<v8::Local<v8::Value>> element_value(JsLock& js, ElementRef element);
// A list of element objects.
base::Result<v8::Local<v8::Value>> element_list(JsLock& js, const std::shared_ptr<const HtmlDocument>& document,
                                                const std::vector<const GumboNode*>& nodes, const std::string& url);
// The element object, or undefined for a null node.
base::Result<v8::Local<v8::Value>> element_or_undefined(JsLock& js, const std::shared_ptr<const HtmlDocument>& document,
                                                        const GumboNode* node, const std::string& url);
// A text, or a list of texts.
base::Result<v8::Local<v8::Value>> control_value_to_script(JsLock& js, const ControlValue& value);

// What a selector argument stands for: selector text compiled, or the nodes of a Selection or an
// Element. Anything else fails with "invalid argument, cannot use a '%T' as a selector".
struct NodeMatcher {
  std::shared_ptr<const SelectorList> selector;
  std::vector<const GumboNode*> nodes;
  bool matches(const GumboNode* node) const;
  bool is_selector() const { return selector != nullptr; }
};
base::Result<NodeMatcher> node_matcher_of(JsLock& js, v8::Local<v8::Value> argument);
// Selector text only; nothing for undefined.
base::Result<std::optional<NodeMatcher>> optional_node_matcher(JsLock& js, v8::Local<v8::Value> argument);

}  // namespace vexa::js::modules::html

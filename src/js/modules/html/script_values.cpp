/*
 * Converts between parsed HTML nodes and script values in both directions. Outward, element_value
 * picks the wrapper class for one node, and the list and optional forms build on it. Inward,
 * node_matcher_of turns a script argument into a NodeMatcher, which tests nodes either against a
 * compiled selector or by identity. Script exceptions are left pending and reported through
 * base::fail, so a caller has to pass the failure on at once.
 */
#include "js/modules/html/script_values.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/message_format.h"
#include "js/modules/html/html_node.h"
#include "js/modules/html/script_element.h"
#include "js/modules/html/selection.h"
#include "js/modules/html/selector_matcher.h"
#include "js/modules/html/selector_parser.h"

namespace vexa::js::modules::html {

namespace {

using WrapFunction = v8::MaybeLocal<v8::Object> (*)(JsLock& js, ElementRef&& element);

// Type is a compile-time argument here, while the type of a node is known only at run time;
// k_typed_wrappers joins the two.
template <std::size_t Type>
v8::MaybeLocal<v8::Object> wrap_typed(JsLock& js, ElementRef&& element) {
  return wrap(js, std::make_shared<TypedElement<Type>>(std::move(element)));
}

template <std::size_t... Types>
constexpr std::array<WrapFunction, sizeof...(Types)> typed_wrappers(std::index_sequence<Types...>) {
  return {&wrap_typed<Types>...};
}

// Position N holds wrap_typed<N>, so an index from element_type_index can be used directly. Both
// must count the same table.
constexpr auto k_typed_wrappers = typed_wrappers(std::make_index_sequence<k_element_type_count>{});

}  // namespace

base::Result<v8::Local<v8::Value>> element_value(JsLock& js, ElementRef element) {
  v8::Local<v8::Object> object;
  // The type is worked out before the element is moved into its wrapper below. Nodes that are not
  // elements get k_element_type_count, which is past the end of the wrapper table and so selects
  // the plain ScriptElement.
  const std::size_t type = is_element(element.node) ? element_type_index(tag_name(element.node)) : k_element_type_count;
  const bool made = type < k_element_type_count
                        ? k_typed_wrappers[type](js, std::move(element)).ToLocal(&object)
                        : wrap(js, std::make_shared<ScriptElement>(std::move(element))).ToLocal(&object);
  if (!made) return base::fail(exception_pending());
  return v8::Local<v8::Value>(object);
}

base::Result<v8::Local<v8::Value>> element_list(JsLock& js, const std::shared_ptr<const HtmlDocument>& document,
                                                const std::vector<const GumboNode*>& nodes, const std::string& url) {
  // An empty list of nodes gives an empty array, not undefined.
  auto array = v8::Array::New(js.isolate, static_cast<int>(nodes.size()));
  for (std::uint32_t index = 0; index < nodes.size(); ++index) {
    auto element = element_value(js, ElementRef{document, nodes[index], url});
    if (!element) return base::fail(element.error());
    // Set gives an empty Maybe when it throws, and FromMaybe(false) turns that into the failure
    // path.
    if (!array->Set(js.context, index, *element).FromMaybe(false)) return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(array);
}

base::Result<v8::Local<v8::Value>> element_or_undefined(JsLock& js, const std::shared_ptr<const HtmlDocument>& document,
                                                        const GumboNode* node, const std::string& url) {
  // Tested first because element_value looks into the node.
  if (node == nullptr) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
  return element_value(js, ElementRef{document, node, url});
}

// The two forms stay distinct in script: a text becomes a string, and a list becomes an array even
// when it has one entry or none.
base::Result<v8::Local<v8::Value>> control_value_to_script(JsLock& js, const ControlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return v8::Local<v8::Value>(js.string(*text));
  const auto& list = std::get<std::vector<std::string>>(value);
  auto array = v8::Array::New(js.isolate, static_cast<int>(list.size()));
  for (std::uint32_t index = 0; index < list.size(); ++index)
    if (!array->Set(js.context, index, js.string(list[index])).FromMaybe(false)) return base::fail(exception_pending());
  return v8::Local<v8::Value>(array);
}

// Without a selector the test compares node pointers, so an equal-looking node elsewhere does not
// match, and an empty node list matches nothing.
bool NodeMatcher::matches(const GumboNode* node) const {
  if (selector) return html::matches(node, *selector);
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

// Exactly one of the two members is filled in: selector for a string, nodes for a Selection or an
// Element. An empty Selection is valid and gives a matcher that matches nothing. A selector that
// does not parse returns the parser's error.
base::Result<NodeMatcher> node_matcher_of(JsLock& js, v8::Local<v8::Value> argument) {
  NodeMatcher matcher;
  if (argument->IsString()) {
    auto compiled = parse_selector(js.text(argument));
    if (!compiled) return base::fail(compiled.error());
    matcher.selector = std::move(*compiled);
    return matcher;
  }
  if (const Selection* selection = unwrap<Selection>(js, argument)) {
    matcher.nodes = selection->nodes();
    return matcher;
  }
  if (const ScriptElement* element = unwrap<ScriptElement>(js, argument)) {
    matcher.nodes = {element->element().node};
    return matcher;
  }
  return base::fail(
      base::format_message("invalid argument, cannot use a '%T' as a selector", std::string(js_type_name(argument))));
}

// The outer result tells of failure, the inner optional of absence. Only undefined counts as
// absent; null goes on to node_matcher_of like other values, and a Selection or an Element is
// accepted as well as text.
base::Result<std::optional<NodeMatcher>> optional_node_matcher(JsLock& js, v8::Local<v8::Value> argument) {
  if (argument->IsUndefined()) return std::optional<NodeMatcher>();
  auto matcher = node_matcher_of(js, argument);
  if (!matcher) return base::fail(matcher.error());
  return std::optional<NodeMatcher>(std::move(*matcher));
}

}  // namespace vexa::js::modules::html

/*
 * Implements the script's Selection, an ordered list of nodes from one parsed document. The
 * methods here leave m_nodes as it is: traversal and filtering collect nodes into a new vector and
 * pass it to derive, which links the new selection to the current one so that end() can step back.
 * Selector arguments go through NodeMatcher, which hides whether script gave text or nodes. The
 * remaining methods read texts, attributes and form fields, mostly from the first node, or call
 * script functions with one node at a time.
 */
#include "js/modules/html/selection.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "base/message_format.h"
#include "js/modules/html/data_attributes.h"
#include "js/modules/html/html_node.h"
#include "js/modules/html/html_render.h"
#include "js/modules/html/script_values.h"
#include "js/modules/html/selector_matcher.h"
#include "js/modules/http/form_body.h"

namespace vexa::js::modules::html {

namespace {

// These values are template arguments of related and related_until, and bind gives each
// instantiation its script name. A new relation needs a value, its handling in the method and an
// entry in bind.
enum Relation : int { next, next_all, prev, prev_all, parent, parents, siblings };
enum UntilRelation : int { next_until, prev_until, parents_until };

// Each node once, in the order first seen.
std::vector<const GumboNode*> without_repeats(std::vector<const GumboNode*> nodes) {
  // The set only answers whether a node was met before; the vector keeps the order. For example,
  // A, B, A gives A, B.
  std::unordered_set<const GumboNode*> seen;
  std::vector<const GumboNode*> kept;
  kept.reserve(nodes.size());
  for (const GumboNode* node : nodes)
    if (seen.insert(node).second) kept.push_back(node);
  return kept;
}

// No filter means that all nodes stay. The order of the kept nodes does not change, so callers can
// sort before filtering.
std::vector<const GumboNode*> filtered(std::vector<const GumboNode*> nodes, const std::optional<NodeMatcher>& filter) {
  if (!filter) return nodes;
  std::erase_if(nodes, [&](const GumboNode* node) { return !filter->matches(node); });
  return nodes;
}

// A negative position counts from the end; the result is clamped to [0, size].
std::size_t position_in(std::int64_t position, std::size_t size) {
  // The sum is done in signed numbers, since position can be below zero. With a size of 5, -2
  // gives 3, -9 gives -4 and is clamped to 0, and 7 is clamped to 5.
  const auto count = static_cast<std::int64_t>(size);
  if (position < 0) position += count;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, count));
}

// Serves both as a return value and as the receiver for script callbacks.
v8::Local<v8::Value> undefined(JsLock& js) { return v8::Undefined(js.isolate); }

}  // namespace

// Starts a chain with the document's root as the only node. There is no previous selection, so
// end() on it gives an empty one.
std::shared_ptr<Selection> document_selection(std::shared_ptr<const HtmlDocument> document, std::string url) {
  // Read before document is moved from in the next statement.
  const GumboNode* root = document->root();
  return std::make_shared<Selection>(std::move(document), std::vector<const GumboNode*>{root}, std::move(url));
}

// Shares the document and the url, and records this selection as the previous one, which keeps it
// alive as long as the new one. shared_from_this needs the current object to be owned by a
// shared_ptr, so selections have to be created with make_shared and not on the stack.
std::shared_ptr<Selection> Selection::derive(std::vector<const GumboNode*> nodes) {
  return std::make_shared<Selection>(m_document, std::move(nodes), m_url, shared_from_this());
}

// Searches below the selected nodes. Selector text is run under each node in turn; given nodes are
// kept only if they lie under at least one selected node.
base::Result<std::shared_ptr<Selection>> Selection::find(JsLock& js, v8::Local<v8::Value> selector) {
  auto matcher = node_matcher_of(js, selector);
  if (!matcher) return base::fail(matcher.error());
  std::vector<const GumboNode*> found;
  if (matcher->is_selector()) {
    for (const GumboNode* node : m_nodes) {
      auto under = select_descendants(node, *matcher->selector);
      found.insert(found.end(), under.begin(), under.end());
    }
  } else {
    for (const GumboNode* candidate : matcher->nodes) {
      for (const GumboNode* node : m_nodes) {
        if (is_ancestor(node, candidate)) {
          found.push_back(candidate);
          // One ancestor is enough. Without the break, a candidate below two nested selected nodes
          // would be pushed twice.
          break;
        }
      }
    }
  }
  // Results were gathered node by node, or in the argument's order, so they have to be put in
  // document order.
  m_document->sort_in_document_order(found);
  return derive(std::move(found));
}

// Selector text is matched from the document's root, not below the current nodes, so the result
// can hold nodes from anywhere in the document.
base::Result<std::shared_ptr<Selection>> Selection::add(JsLock& js, v8::Local<v8::Value> selector) {
  auto matcher = node_matcher_of(js, selector);
  if (!matcher) return base::fail(matcher.error());
  // Works on a copy, because the current selection must stay unchanged for end().
  std::vector<const GumboNode*> nodes = m_nodes;
  if (matcher->is_selector()) {
    auto found = select_descendants(m_document->root(), *matcher->selector);
    nodes.insert(nodes.end(), found.begin(), found.end());
  } else {
    nodes.insert(nodes.end(), matcher->nodes.begin(), matcher->nodes.end());
  }
  m_document->sort_in_document_order(nodes);
  return derive(std::move(nodes));
}

// Only element children count; contents() is the form that keeps text and other nodes too. The
// filter is converted first, so a bad selector fails even when the selection is empty.
base::Result<std::shared_ptr<Selection>> Selection::children(JsLock& js, const Arguments& arguments) {
  auto filter = optional_node_matcher(js, arguments.at(0));
  if (!filter) return base::fail(filter.error());
  std::vector<const GumboNode*> found;
  for (const GumboNode* node : m_nodes)
    for (const GumboNode* child : child_nodes(node))
      if (is_element(child)) found.push_back(child);
  return derive(filtered(without_repeats(std::move(found)), *filter));
}

std::shared_ptr<Selection> Selection::contents() {
  std::vector<const GumboNode*> found;
  for (const GumboNode* node : m_nodes)
    for (const GumboNode* child : child_nodes(node)) found.push_back(child);
  return derive(without_repeats(std::move(found)));
}

// Each walk begins at the node itself, so a node that matches is its own result. It ends at the
// first match or at the first node that is not an element, which also means that a text node gives
// nothing. Two nodes inside the same match give it once.
base::Result<std::shared_ptr<Selection>> Selection::closest(JsLock& js, v8::Local<v8::Value> selector) {
  auto matcher = node_matcher_of(js, selector);
  if (!matcher) return base::fail(matcher.error());
  std::vector<const GumboNode*> found;
  for (const GumboNode* node : m_nodes) {
    for (const GumboNode* at = node; is_element(at); at = at->parent) {
      if (matcher->matches(at)) {
        found.push_back(at);
        break;
      }
    }
  }
  return derive(without_repeats(std::move(found)));
}

// Keeps the selected nodes themselves, not what was found below them, and so keeps their order
// too. With a selector, the search stops at the first descendant that matches.
base::Result<std::shared_ptr<Selection>> Selection::has(JsLock& js, v8::Local<v8::Value> selector) {
  auto matcher = node_matcher_of(js, selector);
  if (!matcher) return base::fail(matcher.error());
  std::vector<const GumboNode*> kept;
  for (const GumboNode* node : m_nodes) {
    bool found = false;
    if (matcher->is_selector()) {
      found = select_first_descendant(node, *matcher->selector) != nullptr;
    } else {
      found = std::any_of(matcher->nodes.begin(), matcher->nodes.end(),
                          [&](const GumboNode* candidate) { return is_ancestor(node, candidate); });
    }
    if (found) kept.push_back(node);
  }
  return derive(std::move(kept));
}

// Shared by not_matching, filter and is. Gives one result per node, at the same index as in
// m_nodes, so callers can walk both together. A function is called with the index and a selection
// of that one node; other predicates become a NodeMatcher.
base::Result<std::vector<bool>> Selection::predicate_results(JsLock& js, v8::Local<v8::Value> predicate,
                                                             std::string_view what) {
  std::vector<bool> results;
  results.reserve(m_nodes.size());
  if (predicate->IsFunction()) {
    auto function = predicate.As<v8::Function>();
    for (std::size_t index = 0; index < m_nodes.size(); ++index) {
      v8::Local<v8::Object> one;
      if (!wrap(js, derive({m_nodes[index]})).ToLocal(&one)) return base::fail(exception_pending());
      v8::Local<v8::Value> call_arguments[] = {v8::Number::New(js.isolate, static_cast<double>(index)), one};
      v8::Local<v8::Value> returned;
      // No TryCatch here: an exception from the function stays pending and ends the whole call,
      // unlike in map().
      if (!function->Call(js.context, undefined(js), 2, call_arguments).ToLocal(&returned))
        return base::fail(exception_pending());
      // Follows script truthiness, so 0, an empty string and undefined count as false.
      results.push_back(returned->BooleanValue(js.isolate));
    }
    return results;
  }
  // A non-empty what names the caller in the message and narrows the accepted types. So filter()
  // refuses an Element here, while not() passes an empty what and lets node_matcher_of accept it.
  if (!what.empty() && !predicate->IsString() && unwrap<Selection>(js, predicate) == nullptr) {
    return base::fail(base::format_message("the argument to %s() must be a function, a selector or a selection", what));
  }
  auto matcher = node_matcher_of(js, predicate);
  if (!matcher) return base::fail(matcher.error());
  for (const GumboNode* node : m_nodes) results.push_back(matcher->matches(node));
  return results;
}

// Bound to script as "not", which C++ reserves as an operator and so cannot be the method's name.
base::Result<std::shared_ptr<Selection>> Selection::not_matching(JsLock& js, v8::Local<v8::Value> selector) {
  auto results = predicate_results(js, selector, "");
  if (!results) return base::fail(results.error());
  std::vector<const GumboNode*> kept;
  for (std::size_t index = 0; index < m_nodes.size(); ++index)
    if (!(*results)[index]) kept.push_back(m_nodes[index]);
  return derive(std::move(kept));
}

base::Result<std::shared_ptr<Selection>> Selection::filter(JsLock& js, v8::Local<v8::Value> selector) {
  auto results = predicate_results(js, selector, "filter");
  if (!results) return base::fail(results.error());
  std::vector<const GumboNode*> kept;
  for (std::size_t index = 0; index < m_nodes.size(); ++index)
    if ((*results)[index]) kept.push_back(m_nodes[index]);
  return derive(std::move(kept));
}

// True when at least one node passes, and false for an empty selection. A function predicate is
// called for all the nodes even after one has passed, because the results are collected first.
base::Result<bool> Selection::is(JsLock& js, v8::Local<v8::Value> selector) {
  auto results = predicate_results(js, selector, "is");
  if (!results) return base::fail(results.error());
  return std::find(results->begin(), results->end(), true) != results->end();
}

// Relation is fixed at compile time, so each instantiation runs one case of the switch. The filter
// is applied to the collected nodes at the end and does not steer the walk: next("p") gives the
// following element only if it is a p, and does not look further for one.
template <int Relation>
base::Result<std::shared_ptr<Selection>> Selection::related(JsLock& js, const Arguments& arguments) {
  auto filter = optional_node_matcher(js, arguments.at(0));
  if (!filter) return base::fail(filter.error());
  std::vector<const GumboNode*> found;
  for (const GumboNode* node : m_nodes) {
    switch (Relation) {
      case next:
        if (const GumboNode* sibling = next_element_sibling(node)) found.push_back(sibling);
        break;
      case next_all:
        for (const GumboNode* at = next_element_sibling(node); at != nullptr; at = next_element_sibling(at))
          found.push_back(at);
        break;
      case prev:
        if (const GumboNode* sibling = previous_element_sibling(node)) found.push_back(sibling);
        break;
      case prev_all:
        for (const GumboNode* at = previous_element_sibling(node); at != nullptr; at = previous_element_sibling(at))
          found.push_back(at);
        break;
      case parent:
        if (const GumboNode* up = parent_element(node)) found.push_back(up);
        break;
      case parents:
        for (const GumboNode* up = parent_element(node); up != nullptr; up = parent_element(up)) found.push_back(up);
        break;
      case siblings:
        // A node without a parent has no siblings. The node itself is left out of its own walk,
        // but if two siblings are both selected, each one finds the other and both are in the
        // result.
        if (node->parent != nullptr) {
          for (const GumboNode* child : child_nodes(node->parent))
            if (is_element(child) && child != node) found.push_back(child);
        }
        break;
    }
  }
  // Walks from neighbouring nodes overlap: for siblings A, B, C with A and B selected, next_all
  // finds B, C and then C again.
  found = without_repeats(std::move(found));
  // prev_all and parents keep the order of the walk, nearest first: from C in A, B, C, prevAll
  // gives B, A. The other relations are put in document order.
  if (Relation != prev_all && Relation != parents) m_document->sort_in_document_order(found);
  return derive(filtered(std::move(found), *filter));
}

// Walks like next_all, prev_all or parents, but ends before the first node that matches stop. From
// A in the siblings A, B, C, D, nextUntil with D as the stop gives B, C.
template <int Relation>
base::Result<std::shared_ptr<Selection>> Selection::related_until(JsLock& js, const Arguments& arguments) {
  std::optional<NodeMatcher> stop;
  // With null or undefined there is no stop, and the walk runs until step gives a null node. For
  // the second argument only undefined means that there is no filter.
  if (!arguments.at(0)->IsNullOrUndefined()) {
    auto matcher = node_matcher_of(js, arguments.at(0));
    if (!matcher) return base::fail(matcher.error());
    stop = std::move(*matcher);
  }
  auto filter = optional_node_matcher(js, arguments.at(1));
  if (!filter) return base::fail(filter.error());
  auto step = [](const GumboNode* node) {
    if (Relation == next_until) return next_element_sibling(node);
    if (Relation == prev_until) return previous_element_sibling(node);
    return parent_element(node);
  };
  std::vector<const GumboNode*> found;
  for (const GumboNode* node : m_nodes) {
    for (const GumboNode* at = step(node); at != nullptr; at = step(at)) {
      // Tested before the push, so the stop node is not part of the result. The filter plays no
      // part in ending the walk.
      if (stop && stop->matches(at)) break;
      found.push_back(at);
    }
  }
  found = without_repeats(std::move(found));
  // Backward and upward walks stay nearest first, in the same way as prev_all and parents.
  if (Relation == next_until) m_document->sort_in_document_order(found);
  return derive(filtered(std::move(found), *filter));
}

// A negative index counts from the end. With 4 nodes, -1 gives index 3, while -5 becomes -1 and,
// like 4, gives an empty selection. The range is not clamped here, unlike in slice().
std::shared_ptr<Selection> Selection::eq(std::int64_t index) {
  const auto count = static_cast<std::int64_t>(m_nodes.size());
  if (index < 0) index += count;
  if (index < 0 || index >= count) return derive({});
  return derive({m_nodes[static_cast<std::size_t>(index)]});
}

std::shared_ptr<Selection> Selection::first() { return eq(0); }
// On an empty selection -1 stays below zero, so the result is empty and not an error.
std::shared_ptr<Selection> Selection::last() { return eq(-1); }

// Takes start and leaves out end, both of which may be negative. With 5 nodes, slice(1, -1)
// becomes the range 1 to 4 and gives the nodes at 1, 2 and 3.
std::shared_ptr<Selection> Selection::slice(std::int64_t start, std::optional<std::int64_t> end) {
  const std::size_t from = position_in(start, m_nodes.size());
  const std::size_t to = end ? position_in(*end, m_nodes.size()) : m_nodes.size();
  // A start at or after the end, as in slice(3, 1), must stop here, since the iterator pair below
  // would be a reversed range.
  if (from >= to) return derive({});
  return derive(std::vector<const GumboNode*>(m_nodes.begin() + static_cast<std::ptrdiff_t>(from),
                                              m_nodes.begin() + static_cast<std::ptrdiff_t>(to)));
}

// Returns the very selection this one was derived from. At the start of a chain it gives an empty
// selection, which has no previous one either.
std::shared_ptr<Selection> Selection::end() {
  if (m_previous) return m_previous;
  return std::make_shared<Selection>(m_document, std::vector<const GumboNode*>{}, m_url);
}

// Gives Element objects, where to_array() gives selections. Without an index it returns the whole
// list.
base::Result<v8::Local<v8::Value>> Selection::get(JsLock& js, const Arguments& arguments) {
  if (!arguments.given(0) || arguments.at(0)->IsUndefined()) return element_list(js, m_document, m_nodes, m_url);
  double wanted = 0;
  // Uses the script's number conversion, so "1" works as 1. The conversion can run script code and
  // throw.
  if (!arguments.at(0)->NumberValue(js.context).To(&wanted)) return base::fail(exception_pending());
  const auto count = static_cast<double>(m_nodes.size());
  // Between minus the size and the size, both excluded.
  if (std::isnan(wanted) || wanted <= -count || wanted >= count) return undefined(js);
  // The fraction is cut off toward zero: with 3 nodes, 1.7 gives index 1, and -2.5 gives -2 and
  // then index 1.
  auto index = static_cast<std::int64_t>(wanted);
  if (index < 0) index += static_cast<std::int64_t>(m_nodes.size());
  return element_value(js, ElementRef{m_document, m_nodes[static_cast<std::size_t>(index)], m_url});
}

// Wraps each node in a selection of its own, derived from this one, so end() on an entry leads
// back here.
base::Result<v8::Local<v8::Value>> Selection::to_array(JsLock& js) {
  auto array = v8::Array::New(js.isolate, static_cast<int>(m_nodes.size()));
  for (std::uint32_t index = 0; index < m_nodes.size(); ++index) {
    v8::Local<v8::Object> one;
    if (!wrap(js, derive({m_nodes[index]})).ToLocal(&one) || !array->Set(js.context, index, one).FromMaybe(false))
      return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(array);
}

// Has three meanings. Without an argument it is the first node's position among its element
// siblings; with selector text, the first node's position among all matches in the document; with
// nodes, the position of the argument's first node within this selection. The result is -1 when
// there is nothing to find.
base::Result<std::int64_t> Selection::index(JsLock& js, const Arguments& arguments) {
  if (m_nodes.empty()) return -1;
  if (!arguments.given(0) || arguments.at(0)->IsUndefined()) {
    // Counts the elements before the node, so the third element child gives 2. Text between them
    // is not counted.
    std::int64_t position = 0;
    for (const GumboNode* at = previous_element_sibling(m_nodes.front()); at != nullptr;
         at = previous_element_sibling(at))
      ++position;
    return position;
  }
  auto matcher = node_matcher_of(js, arguments.at(0));
  if (!matcher) return base::fail(matcher.error());
  if (matcher->is_selector()) {
    auto all = select_descendants(m_document->root(), *matcher->selector);
    auto found = std::find(all.begin(), all.end(), m_nodes.front());
    return found == all.end() ? -1 : static_cast<std::int64_t>(found - all.begin());
  }
  if (matcher->nodes.empty()) return -1;
  auto found = std::find(m_nodes.begin(), m_nodes.end(), matcher->nodes.front());
  return found == m_nodes.end() ? -1 : static_cast<std::int64_t>(found - m_nodes.begin());
}

// Calls the function with the index and an Element, where map() passes a selection. The function's
// return value is not looked at, so returning false does not end the loop.
base::Result<v8::Local<v8::Value>> Selection::each(JsLock& js, const Arguments& arguments) {
  if (!arguments.at(0)->IsFunction()) return base::fail("the argument to each() must be a function");
  auto function = arguments.at(0).As<v8::Function>();
  for (std::size_t index = 0; index < m_nodes.size(); ++index) {
    auto element = element_value(js, ElementRef{m_document, m_nodes[index], m_url});
    if (!element) return base::fail(element.error());
    v8::Local<v8::Value> call_arguments[] = {v8::Number::New(js.isolate, static_cast<double>(index)), *element};
    // Made anew for each call and only after element_value, so a failure there is not caught here
    // and stays pending for the caller.
    v8::TryCatch try_catch(js.isolate);
    if (function->Call(js.context, undefined(js), 2, call_arguments).IsEmpty()) {
      // A terminated script cannot be reported as an ordinary error. The exception is handed back
      // to V8 so that the termination carries on outward.
      if (try_catch.HasTerminated() || !try_catch.CanContinue()) {
        try_catch.ReThrow();
        return base::fail(exception_pending());
      }
      // Turns the exception into an error with the function's own message. This reads from
      // try_catch, so it has to happen before that object goes out of scope.
      const base::Error error = script_exception_error(js, try_catch);
      return base::fail(base::format_message("the function passed to each() failed: %s", error.message()));
    }
  }
  // Returns the script object the method was called on, so calls can be chained.
  return v8::Local<v8::Value>(arguments.holder());
}

base::Result<v8::Local<v8::Value>> Selection::map(JsLock& js, v8::Local<v8::Value> function_value) {
  if (!function_value->IsFunction()) return base::fail("the argument to map() must be a function");
  auto function = function_value.As<v8::Function>();
  auto results = v8::Array::New(js.isolate);
  // Counts stored entries apart from the node index, so that a skipped node leaves no hole. If the
  // second of three calls throws, the array has two entries, at 0 and 1.
  std::uint32_t count = 0;
  for (std::size_t index = 0; index < m_nodes.size(); ++index) {
    v8::Local<v8::Object> one;
    if (!wrap(js, derive({m_nodes[index]})).ToLocal(&one)) return base::fail(exception_pending());
    v8::Local<v8::Value> call_arguments[] = {v8::Number::New(js.isolate, static_cast<double>(index)), one};
    v8::Local<v8::Value> returned;
    v8::TryCatch try_catch(js.isolate);
    if (!function->Call(js.context, undefined(js), 2, call_arguments).ToLocal(&returned)) {
      // Termination is the exception to the skipping below: it has to end the loop, or the
      // remaining nodes would still be tried.
      if (try_catch.HasTerminated() || !try_catch.CanContinue()) {
        try_catch.ReThrow();
        return base::fail(exception_pending());
      }
      // A call that throws gives no entry; the others still do.
      continue;
    }
    // Whatever the function returns is stored, undefined included.
    if (!results->Set(js.context, count++, returned).FromMaybe(false)) return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(results);
}

// The texts are joined with nothing between them: nodes with "a" and "b" give "ab". An empty
// selection gives an empty string.
std::string Selection::text() const {
  std::string combined;
  for (const GumboNode* node : m_nodes) combined += text_content(node);
  return combined;
}

// Reads the first node only. Undefined tells an empty selection apart from an element without
// content, which gives a string.
base::Result<v8::Local<v8::Value>> Selection::html(JsLock& js) {
  if (m_nodes.empty()) return undefined(js);
  return v8::Local<v8::Value>(js.string(inner_html(m_nodes.front())));
}

// Looks at the first node only. The second argument is a fallback for an empty selection or an
// absent attribute; it is returned just as script passed it and sets nothing.
base::Result<v8::Local<v8::Value>> Selection::attr(JsLock& js, const Arguments& arguments) {
  const std::string name = js.text(arguments.at(0));
  if (!m_nodes.empty()) {
    if (auto value = attribute(m_nodes.front(), name)) return v8::Local<v8::Value>(js.string(*value));
  }
  if (arguments.given(1)) return arguments.at(1);
  return undefined(js);
}

// Gives the value of the first node: a string or an array, depending on the control. Undefined
// stands both for an empty selection and for a node that has no control value.
base::Result<v8::Local<v8::Value>> Selection::val(JsLock& js) {
  if (m_nodes.empty()) return undefined(js);
  auto value = control_value(m_nodes.front());
  if (!value) return undefined(js);
  return control_value_to_script(js, *value);
}

// With a key it gives one value, without one an object of all data attributes of the first node.
base::Result<v8::Local<v8::Value>> Selection::data(JsLock& js, const Arguments& arguments) {
  // The order of the tests matters: v is a union in Gumbo, so v.element may be read only once the
  // node is known to be an element. An element with no attributes at all gives undefined, while
  // one with only other attributes gives an empty object.
  if (m_nodes.empty() || !is_element(m_nodes.front()) || m_nodes.front()->v.element.attributes.length == 0)
    return undefined(js);
  const GumboNode* node = m_nodes.front();
  if (arguments.given(0) && !arguments.at(0)->IsUndefined()) {
    auto value = attribute(node, data_attribute_of_key(js.text(arguments.at(0))));
    if (!value) return undefined(js);
    return data_value_to_script(js, *value);
  }
  auto object = v8::Object::New(js.isolate);
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned index = 0; index < attributes.length; ++index) {
    const auto* entry = static_cast<const GumboAttribute*>(attributes.data[index]);
    auto key = data_key_of_attribute(entry->name);
    // Attributes that are not data attributes have no key and are passed over.
    if (!key) continue;
    auto value = data_value_to_script(js, entry->value);
    if (!value) return base::fail(value.error());
    VEXA_TRY(define_property(js, object, *key, *value));
  }
  return v8::Local<v8::Value>(object);
}

// Makes one object with name and value for each form field, in the order form_fields gives them.
// Repeated names stay separate entries, and a field with several values keeps them as an array in
// its single entry.
base::Result<v8::Local<v8::Value>> Selection::serialize_array(JsLock& js) {
  const auto fields = form_fields(m_nodes);
  auto array = v8::Array::New(js.isolate, static_cast<int>(fields.size()));
  for (std::uint32_t index = 0; index < fields.size(); ++index) {
    auto entry = v8::Object::New(js.isolate);
    auto value = control_value_to_script(js, fields[index].value);
    if (!value) return base::fail(value.error());
    VEXA_TRY(define_property(js, entry, "name", js.string(fields[index].name)));
    VEXA_TRY(define_property(js, entry, "value", *value));
    if (!array->Set(js.context, index, entry).FromMaybe(false)) return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(array);
}

// A name given once keeps its value; a repeated name (a checkbox group) gives the list of all its
// values, so none is lost.
base::Result<v8::Local<v8::Value>> Selection::serialize_object(JsLock& js) {
  // by_name below stores pointers into this vector, so it must outlive the map and must not
  // change.
  const auto fields = form_fields(m_nodes);
  // Holds the names in the order first seen, which the sorted map cannot give; the properties are
  // defined in this order.
  std::vector<std::string> names;
  std::map<std::string, std::vector<const FormField*>> by_name;
  for (const FormField& field : fields) {
    auto& list = by_name[field.name];
    if (list.empty()) names.push_back(field.name);
    list.push_back(&field);
  }
  auto object = v8::Object::New(js.isolate);
  for (const std::string& name : names) {
    const auto& list = by_name[name];
    // With a single field the value is used as it is, so it can be a string or, for a control with
    // several values, already a list.
    ControlValue value = list.front()->value;
    // Two fields named "a" end up here, and the property becomes an array. form_pairs turns the
    // fields into pairs of name and text, so the result is one flat list; the names are dropped,
    // as they are all the same.
    if (list.size() > 1) {
      std::vector<FormField> same_name;
      for (const FormField* field : list) same_name.push_back(*field);
      std::vector<std::string> values;
      for (auto& [unused, text] : form_pairs(same_name)) values.push_back(std::move(text));
      value = std::move(values);
    }
    auto script_value = control_value_to_script(js, value);
    if (!script_value) return base::fail(script_value.error());
    VEXA_TRY(define_property(js, object, name, *script_value));
  }
  return v8::Local<v8::Value>(object);
}

// Encodes the same fields as the two methods above, but as form text. Only the content of the
// encoded body is used.
std::string Selection::serialize() { return http::encode_url_form(form_pairs(form_fields(m_nodes))).content; }

// Fixes the names script sees, which differ from the C++ ones in places. Naming the related and
// related_until instantiations here is also what makes the compiler generate them. The url is a
// getter, so script reads it without a call.
void Selection::bind(ClassBuilder<Selection>& builder) {
  builder.name("Selection")
      .method<&Selection::find>("find")
      .method<&Selection::add>("add")
      .method<&Selection::children>("children")
      .method<&Selection::contents>("contents")
      .method<&Selection::closest>("closest")
      .method<&Selection::has>("has")
      .method<&Selection::not_matching>("not")
      .method<&Selection::filter>("filter")
      .method<&Selection::is>("is")
      .method<&Selection::related<next>>("next")
      .method<&Selection::related<next_all>>("nextAll")
      .method<&Selection::related<prev>>("prev")
      .method<&Selection::related<prev_all>>("prevAll")
      .method<&Selection::related<parent>>("parent")
      .method<&Selection::related<parents>>("parents")
      .method<&Selection::related<siblings>>("siblings")
      .method<&Selection::related_until<next_until>>("nextUntil")
      .method<&Selection::related_until<prev_until>>("prevUntil")
      .method<&Selection::related_until<parents_until>>("parentsUntil")
      .method<&Selection::eq>("eq")
      .method<&Selection::first>("first")
      .method<&Selection::last>("last")
      .method<&Selection::slice>("slice")
      .method<&Selection::end>("end")
      .method<&Selection::size>("size")
      .method<&Selection::get>("get")
      .method<&Selection::to_array>("toArray")
      .method<&Selection::index>("index")
      .method<&Selection::each>("each")
      .method<&Selection::map>("map")
      .method<&Selection::text>("text")
      .method<&Selection::html>("html")
      .method<&Selection::attr>("attr")
      .method<&Selection::val>("val")
      .method<&Selection::data>("data")
      .method<&Selection::serialize_array>("serializeArray")
      .method<&Selection::serialize_object>("serializeObject")
      .method<&Selection::serialize>("serialize")
      .getter<&Selection::script_url>("url");
}

}  // namespace vexa::js::modules::html

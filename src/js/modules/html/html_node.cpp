/*
 * Answers questions about single gumbo nodes for the document, the renderer and the script
 * objects, without changing the tree. The functions build on two base checks: is_element decides
 * whether the element part of a node's union may be read, and child_nodes turns gumbo's untyped
 * vector into a typed span. Siblings are found through the parent's children and the node's own
 * index. Walks go by next_in_walk, which keeps no state beyond the current node. Views and spans
 * returned here point into the parsed tree and must not outlive it.
 */
#include "js/modules/html/html_node.h"

#include <strings.h>

namespace vexa::js::modules::html {

namespace {

// Shifts only A to Z, so 'A' (65) becomes 'a' (97), while the bytes of multi-byte UTF-8 characters
// stay as they are and the locale plays no part.
std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& character : lowered)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
  return lowered;
}

// The name as written in the source: "<Foo-Bar x>" gives "Foo-Bar". Elements the parser made up
// without a tag of their own give nothing.
std::string_view written_tag_name(const GumboElement& element) {
  std::string_view text(element.original_tag.data == nullptr ? "" : element.original_tag.data,
                        element.original_tag.length);
  if (text.empty() || text.front() != '<') return {};
  text.remove_prefix(1);
  // The slash of an end tag is dropped too, so a source tag "</Foo>" also gives "Foo".
  if (!text.empty() && text.front() == '/') text.remove_prefix(1);
  // When no delimiter follows, end is npos and substr keeps all that is left.
  const std::size_t end = text.find_first_of(" \t\n\r\f/>");
  return text.substr(0, end);
}

}  // namespace

// Null gives false, which lets callers pass a parent pointer without testing it first.
bool is_element(const GumboNode* node) {
  return node != nullptr && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

std::span<GumboNode* const> child_nodes(const GumboNode* node) {
  const GumboVector* children = nullptr;
  if (node == nullptr) return {};
  if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
  if (is_element(node)) children = &node->v.element.children;
  if (children == nullptr || children->length == 0) return {};
  // gumbo stores its children as void pointers; the span reinterprets that array in place and
  // copies nothing.
  return {reinterpret_cast<GumboNode* const*>(children->data), children->length};
}

// For SVG, gumbo's table of mixed-case names comes first: "foreignobject" in any case becomes
// "foreignObject". Names missing from that table go on to gumbo's own name for a known tag, or to
// the lower-cased source name for an unknown one.
std::string tag_name(const GumboNode* node) {
  if (!is_element(node)) return {};
  const GumboElement& element = node->v.element;
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    const std::string_view written = written_tag_name(element);
    if (!written.empty()) {
      const GumboStringPiece piece{written.data(), written.size()};
      if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
      if (element.tag == GUMBO_TAG_UNKNOWN) return lower_ascii(written);
    }
  }
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  return lower_ascii(written_tag_name(element));
}

// The first match wins. A present but empty attribute gives an empty view, which differs from
// nothing.
std::optional<std::string_view> attribute(const GumboNode* node, std::string_view name) {
  if (!is_element(node)) return std::nullopt;
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned index = 0; index < attributes.length; ++index) {
    const auto* entry = static_cast<const GumboAttribute*>(attributes.data[index]);
    const std::string_view entry_name(entry->name);
    // The sizes are compared first because strncasecmp looks at name.size() characters only:
    // without that check "data" would match "data-x".
    if (entry_name.size() == name.size() && strncasecmp(entry_name.data(), name.data(), name.size()) == 0) {
      return std::string_view(entry->value);
    }
  }
  return std::nullopt;
}

bool has_attribute(const GumboNode* node, std::string_view name) { return attribute(node, name).has_value(); }

// The parent of the top element is the document, which is no element, so the result there is null.
const GumboNode* parent_element(const GumboNode* node) {
  if (node == nullptr || !is_element(node->parent)) return nullptr;
  return node->parent;
}

const GumboNode* previous_sibling(const GumboNode* node) {
  // An index of 0 must return here, or at - 1 below would wrap around.
  if (node == nullptr || node->parent == nullptr || node->index_within_parent == 0) return nullptr;
  auto siblings = child_nodes(node->parent);
  const std::size_t at = node->index_within_parent;
  return at <= siblings.size() ? siblings[at - 1] : nullptr;
}

const GumboNode* next_sibling(const GumboNode* node) {
  if (node == nullptr || node->parent == nullptr) return nullptr;
  auto siblings = child_nodes(node->parent);
  const std::size_t at = node->index_within_parent + 1;
  return at < siblings.size() ? siblings[at] : nullptr;
}

const GumboNode* previous_element_sibling(const GumboNode* node) {
  for (const GumboNode* sibling = previous_sibling(node); sibling != nullptr; sibling = previous_sibling(sibling))
    if (is_element(sibling)) return sibling;
  return nullptr;
}

const GumboNode* next_element_sibling(const GumboNode* node) {
  for (const GumboNode* sibling = next_sibling(node); sibling != nullptr; sibling = next_sibling(sibling))
    if (is_element(sibling)) return sibling;
  return nullptr;
}

const GumboNode* first_element_child(const GumboNode* node) {
  for (const GumboNode* child : child_nodes(node))
    if (is_element(child)) return child;
  return nullptr;
}

const GumboNode* last_element_child(const GumboNode* node) {
  auto children = child_nodes(node);
  for (auto at = children.rbegin(); at != children.rend(); ++at)
    if (is_element(*at)) return *at;
  return nullptr;
}

bool is_ancestor(const GumboNode* ancestor, const GumboNode* node) {
  if (ancestor == nullptr || node == nullptr) return false;
  for (const GumboNode* up = node->parent; up != nullptr; up = up->parent)
    if (up == ancestor) return true;
  return false;
}

// Goes down to the first child if there is one, otherwise climbs until some node has a next
// sibling. The climb stops at `scope` before looking at its siblings, so the walk cannot leave it.
// For a list with items A and B, each holding one text, the order is list, A, A's text, B, B's
// text, null.
const GumboNode* next_in_walk(const GumboNode* node, const GumboNode* scope) {
  auto children = child_nodes(node);
  if (!children.empty()) return children.front();
  while (node != nullptr && node != scope) {
    if (const GumboNode* sibling = next_sibling(node)) return sibling;
    node = node->parent;
  }
  return nullptr;
}

std::string_view node_text(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_COMMENT:
    case GUMBO_NODE_WHITESPACE: return node->v.text.text;
    default: return {};
  }
}

// A comment gives its own text only when asked directly; comments met further down are skipped, so
// "a", a comment and "c" in one element give "ac".
std::string text_content(const GumboNode* node) {
  if (node->type == GUMBO_NODE_COMMENT) return std::string(node_text(node));
  std::string text;
  for (const GumboNode* at = node; at != nullptr; at = next_in_walk(at, node)) {
    if (at->type == GUMBO_NODE_TEXT || at->type == GUMBO_NODE_WHITESPACE || at->type == GUMBO_NODE_CDATA)
      text += node_text(at);
  }
  return text;
}

std::string_view namespace_uri(const GumboNode* node) {
  if (is_element(node) && node->v.element.tag_namespace == GUMBO_NAMESPACE_SVG) return "http://www.w3.org/2000/svg";
  if (is_element(node) && node->v.element.tag_namespace == GUMBO_NAMESPACE_MATHML)
    return "http://www.w3.org/1998/Math/MathML";
  // Nodes that are not elements end up here as well.
  return "http://www.w3.org/1999/xhtml";
}

}  // namespace vexa::js::modules::html

#pragma once

#include <gumbo.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::js::modules::html {

// Reading gumbo's nodes: names, attributes, children and text. Nothing here recurses over the
// tree, so a deeply nested document costs heap, never the VU's small stack.

// Elements and template contents both hold element data.
bool is_element(const GumboNode* node);
// The child nodes of a document or element; nothing for other nodes.
std::span<GumboNode* const> child_nodes(const GumboNode* node);
// The lower-case tag name of an HTML element, the case-kept name of an SVG one; empty for other nodes.
std::string tag_name(const GumboNode* node);
// The node's attribute of that name (any case), or nothing.
std::optional<std::string_view> attribute(const GumboNode* node, std::string_view name);
bool has_attribute(const GumboNode* node, std::string_view name);

const GumboNode* parent_element(const GumboNode* node);
const GumboNode* previous_sibling(const GumboNode* node);
const GumboNode* next_sibling(const GumboNode* node);
const GumboNode* previous_element_sibling(const GumboNode* node);
const GumboNode* next_element_sibling(const GumboNode* node);
const GumboNode* first_element_child(const GumboNode* node);
const GumboNode* last_element_child(const GumboNode* node);
// Whether `ancestor` is a proper ancestor of `node`.
bool is_ancestor(const GumboNode* ancestor, const GumboNode* node);

// The next node of a pre-order walk that stays under `scope`; null at the end.
const GumboNode* next_in_walk(const GumboNode* node, const GumboNode* scope);

// The text of the node and all its descendants, as a script's textContent.
std::string text_content(const GumboNode* node);
// The text of a text, whitespace, CDATA or comment node.
std::string_view node_text(const GumboNode* node);

// The element's namespace URI as the standards name it.
std::string_view namespace_uri(const GumboNode* node);

}  // namespace vexa::js::modules::html

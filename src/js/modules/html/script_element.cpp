/*
 * Gives scripts DOM-style objects for the nodes and attributes of a parsed document. A
 * ScriptElement holds a reference made of document, node and URL; its methods read the tree
 * through the html_node helpers on each call and cache nothing here. Nodes that go back to the
 * script are wrapped again with the same document and URL, so results of results keep working on
 * the same tree. A missing value becomes undefined or an empty string depending on the method, and
 * a failed V8 call is passed on as the pending exception. The bind functions at the end fix the
 * names scripts see.
 */
#include "js/modules/html/script_element.h"

#include "js/modules/html/html_node.h"
#include "js/modules/html/html_render.h"
#include "js/modules/html/script_values.h"
#include "js/modules/html/selection.h"
#include "js/modules/html/selector_matcher.h"
#include "js/modules/html/selector_parser.h"

namespace vexa::js::modules::html {

namespace {

using Value = base::Result<v8::Local<v8::Value>>;

// These values are template arguments of neighbour, so a single body serves the ten navigation
// methods that bind registers. The enum is unscoped so that its values convert to the template's
// int parameter.
enum Neighbour : int {
  the_first_child,
  the_last_child,
  the_first_element_child,
  the_last_element_child,
  the_previous_sibling,
  the_next_sibling,
  the_previous_element_sibling,
  the_next_element_sibling,
  the_parent_node,
  the_parent_element,
};

// The five characters HTML treats as whitespace; unlike isspace, this leaves out the vertical tab
// and does not depend on the locale.
bool is_blank(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\f';
}

// Splits at runs of blanks and keeps order and duplicates: " a  b a " gives a, b, a. Empty or
// blank text gives an empty list.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    // Trailing blanks bring `at` to the end with nothing after them; the test keeps that from
    // adding an empty word.
    if (at > start) words.emplace_back(text.substr(start, at - start));
  }
  return words;
}

}  // namespace

// Builds a new object keyed by attribute name, with a ScriptAttribute for each entry. A node that
// is not an element gives an empty object, as its union holds no attribute list to read.
Value ScriptElement::attributes(JsLock& js) {
  auto object = v8::Object::New(js.isolate);
  if (!is_element(m_element.node)) return v8::Local<v8::Value>(object);
  const GumboVector& list = m_element.node->v.element.attributes;
  for (unsigned index = 0; index < list.length; ++index) {
    const auto* entry = static_cast<const GumboAttribute*>(list.data[index]);
    // gumbo's entry name lacks the namespace prefix, so it is worked out from the namespace here.
    // ScriptAttribute later derives its namespace URI from this string, so the spellings must
    // agree with those in ScriptAttribute::namespace_uri.
    std::string prefix;
    if (entry->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK) prefix = "xlink";
    if (entry->attr_namespace == GUMBO_ATTR_NAMESPACE_XML) prefix = "xml";
    if (entry->attr_namespace == GUMBO_ATTR_NAMESPACE_XMLNS) prefix = "xmlns";
    v8::Local<v8::Object> attribute_object;
    if (!wrap(js, std::make_shared<ScriptAttribute>(m_element, entry->name, entry->value, prefix))
             .ToLocal(&attribute_object)) {
      // An empty handle from wrap means V8 already holds an exception, so the failure only points
      // to it.
      return base::fail(exception_pending());
    }
    VEXA_TRY(define_property(js, object, entry->name, attribute_object));
  }
  return v8::Local<v8::Value>(object);
}

// Text and comment children are not counted: an element holding a text, a line break and one
// nested element gives 1.
std::int64_t ScriptElement::child_element_count() const {
  std::int64_t count = 0;
  for (const GumboNode* child : html::child_nodes(m_element.node))
    if (is_element(child)) ++count;
  return count;
}

Value ScriptElement::child_nodes(JsLock& js) {
  // The html:: prefix is required: inside the class, the member of the same name hides the free
  // function. The same goes for the other qualified calls to functions that share a member's name.
  auto children = html::child_nodes(m_element.node);
  return element_list(js, m_element.document, std::vector<const GumboNode*>(children.begin(), children.end()),
                      m_element.url);
}

// Unlike child_nodes, this leaves out text and comments; the order stays that of the tree.
Value ScriptElement::children(JsLock& js) {
  std::vector<const GumboNode*> elements;
  for (const GumboNode* child : html::child_nodes(m_element.node))
    if (is_element(child)) elements.push_back(child);
  return element_list(js, m_element.document, elements, m_element.url);
}

// The result is an ordinary array made anew on each call, so changing it in a script does not
// touch the document. Repeated class names stay repeated, and a missing class attribute gives an
// empty array.
Value ScriptElement::class_list(JsLock& js) {
  const auto words = words_of(attribute(m_element.node, "class").value_or(""));
  auto array = v8::Array::New(js.isolate, static_cast<int>(words.size()));
  for (std::uint32_t index = 0; index < words.size(); ++index)
    if (!array->Set(js.context, index, js.string(words[index])).FromMaybe(false))
      return base::fail(exception_pending());
  return v8::Local<v8::Value>(array);
}

// A missing attribute gives undefined, while a present but empty one gives an empty string; id()
// does not make that difference.
Value ScriptElement::class_name(JsLock& js) {
  auto value = attribute(m_element.node, "class");
  if (!value) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
  return v8::Local<v8::Value>(js.string(*value));
}

// A value that does not unwrap to an element gives false instead of an error. An element does not
// contain itself, since the check starts at the other node's parent.
base::Result<bool> ScriptElement::contains(JsLock& js, v8::Local<v8::Value> other) {
  const ScriptElement* element = unwrap<ScriptElement>(js, other);
  return element != nullptr && is_ancestor(m_element.node, element->m_element.node);
}

// Finds one related node, chosen at compile time by `Which`. A null result is left to
// element_or_undefined, so the cases need no handling of their own for a missing neighbour.
template <int Which>
Value ScriptElement::neighbour(JsLock& js) {
  const GumboNode* node = m_element.node;
  const GumboNode* found = nullptr;
  switch (Which) {
    case the_first_child: {
      auto children = html::child_nodes(node);
      // front() on an empty span is undefined behaviour, hence the test before it.
      found = children.empty() ? nullptr : children.front();
      break;
    }
    case the_last_child: {
      auto children = html::child_nodes(node);
      found = children.empty() ? nullptr : children.back();
      break;
    }
    case the_first_element_child: found = html::first_element_child(node); break;
    case the_last_element_child: found = html::last_element_child(node); break;
    case the_previous_sibling: found = html::previous_sibling(node); break;
    case the_next_sibling: found = html::next_sibling(node); break;
    case the_previous_element_sibling: found = html::previous_element_sibling(node); break;
    case the_next_element_sibling: found = html::next_element_sibling(node); break;
    // This may be the document node, while the parent_element case accepts elements only: for the
    // top element the first gives the document and the second finds null.
    case the_parent_node: found = node->parent; break;
    case the_parent_element: found = html::parent_element(node); break;
  }
  return element_or_undefined(js, m_element.document, found, m_element.url);
}

// The name matches in any case. Undefined means the attribute is absent; an attribute written
// without a value still gives a string.
Value ScriptElement::get_attribute(JsLock& js, std::string name) {
  auto value = attribute(m_element.node, name);
  if (!value) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
  return v8::Local<v8::Value>(js.string(*value));
}

Value ScriptElement::get_attribute_node(JsLock& js, std::string name) {
  // Only element nodes have the attribute list read below, so other kinds must leave before the
  // union is touched.
  if (!is_element(m_element.node)) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
  const GumboVector& list = m_element.node->v.element.attributes;
  for (unsigned index = 0; index < list.length; ++index) {
    const auto* entry = static_cast<const GumboAttribute*>(list.data[index]);
    // Case is ignored here too, and the first matching entry is returned.
    if (strcasecmp(entry->name, name.c_str()) != 0) continue;
    v8::Local<v8::Object> object;
    if (!wrap(js, std::make_shared<ScriptAttribute>(m_element, entry->name, entry->value, "")).ToLocal(&object))
      return base::fail(exception_pending());
    return v8::Local<v8::Value>(object);
  }
  return v8::Local<v8::Value>(v8::Undefined(js.isolate));
}

// Looks for one class among the words of each descendant, with case taken into account. The name
// is compared as a whole, so "a b" finds nothing: no single word contains a blank.
Value ScriptElement::get_elements_by_class_name(JsLock& js, std::string name) {
  std::vector<const GumboNode*> found;
  const GumboNode* scope = m_element.node;
  // The walk starts at the node after the scope, which keeps the scope itself out of the results,
  // and yields them in document order.
  for (const GumboNode* at = next_in_walk(scope, scope); at != nullptr; at = next_in_walk(at, scope)) {
    if (!is_element(at)) continue;
    const auto words = words_of(attribute(at, "class").value_or(""));
    if (std::find(words.begin(), words.end(), name) != words.end()) found.push_back(at);
  }
  return element_list(js, m_element.document, found, m_element.url);
}

Value ScriptElement::get_elements_by_tag_name(JsLock& js, std::string name) {
  // HTML tag names come out of tag_name in lower case, so "LI" has to become "li" before the
  // comparison.
  for (char& character : name)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
  std::vector<const GumboNode*> found;
  const GumboNode* scope = m_element.node;
  for (const GumboNode* at = next_in_walk(scope, scope); at != nullptr; at = next_in_walk(at, scope)) {
    // The star accepts every element below the scope, but still no text or comments.
    if (is_element(at) && (name == "*" || tag_name(at) == name)) found.push_back(at);
  }
  return element_list(js, m_element.document, found, m_element.url);
}

bool ScriptElement::has_attribute(std::string name) const { return html::has_attribute(m_element.node, name); }

// The element test comes first because the attribute list may be read only from an element's part
// of the union.
bool ScriptElement::has_attributes() const {
  return is_element(m_element.node) && m_element.node->v.element.attributes.length > 0;
}

bool ScriptElement::has_child_nodes() const { return !html::child_nodes(m_element.node).empty(); }

// An absent id gives an empty string, not undefined.
std::string ScriptElement::id() const { return std::string(attribute(m_element.node, "id").value_or("")); }

std::string ScriptElement::inner_html() const { return html::inner_html(m_element.node); }

// Nodes that are not elements count as being in the default namespace, in line with namespace_uri,
// which gives them the XHTML URI.
bool ScriptElement::is_default_namespace() const {
  return !is_element(m_element.node) || m_element.node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

base::Result<bool> ScriptElement::is_equal_node(JsLock& js, v8::Local<v8::Value> other) {
  const ScriptElement* element = unwrap<ScriptElement>(js, other);
  return element != nullptr && html::inner_html(element->m_element.node) == html::inner_html(m_element.node);
}

// Compares node addresses, not script objects: two wrappers made by separate calls for one node
// are the same node, while equal markup from two separate parses is not.
base::Result<bool> ScriptElement::is_same_node(JsLock& js, v8::Local<v8::Value> other) {
  const ScriptElement* element = unwrap<ScriptElement>(js, other);
  return element != nullptr && element->m_element.node == m_element.node;
}

// Reads the list directly because attribute() ignores namespaces: an "xml:lang" that gumbo stored
// as "lang" in the XML namespace must not be taken for the plain attribute. The name is compared
// exactly.
Value ScriptElement::lang(JsLock& js) {
  if (is_element(m_element.node)) {
    const GumboVector& list = m_element.node->v.element.attributes;
    for (unsigned index = 0; index < list.length; ++index) {
      const auto* entry = static_cast<const GumboAttribute*>(list.data[index]);
      if (entry->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && std::string_view(entry->name) == "lang")
        return v8::Local<v8::Value>(js.string(entry->value));
    }
  }
  return v8::Local<v8::Value>(v8::Undefined(js.isolate));
}

// The selector is compiled anew on each call, and one that does not parse fails with the parser's
// own error. The double dereference goes through the result and then through the pointer it holds.
base::Result<bool> ScriptElement::matches(std::string selector) {
  auto compiled = parse_selector(selector);
  if (!compiled) return base::fail(compiled.error());
  return html::matches(m_element.node, **compiled);
}

std::string ScriptElement::namespace_uri() const { return std::string(html::namespace_uri(m_element.node)); }

// Elements give their tag name as tag_name spells it, so an HTML div is "div" and not "DIV". Text,
// whitespace and CDATA share the default case.
std::string ScriptElement::node_name() const {
  switch (m_element.node->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return tag_name(m_element.node);
    case GUMBO_NODE_DOCUMENT: return "#document";
    case GUMBO_NODE_COMMENT: return "#comment";
    default: return "#text";
  }
}

// Uses the DOM's numbers: 1 for an element, 3 for text, 8 for a comment, 9 for a document. Zero is
// no DOM type and serves as the mark for an unlisted kind, which becomes undefined.
Value ScriptElement::node_type(JsLock& js) {
  int type = 0;
  switch (m_element.node->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: type = 1; break;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: type = 3; break;
    case GUMBO_NODE_COMMENT: type = 8; break;
    case GUMBO_NODE_DOCUMENT: type = 9; break;
  }
  if (type == 0) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
  return v8::Local<v8::Value>(v8::Number::New(js.isolate, type));
}

// Only nodes that carry text themselves have a value; elements and documents give undefined, and
// their text is reached through text_content.
Value ScriptElement::node_value(JsLock& js) {
  switch (m_element.node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_COMMENT: return v8::Local<v8::Value>(js.string(node_text(m_element.node)));
    default: return v8::Local<v8::Value>(v8::Undefined(js.isolate));
  }
}

// Wraps the root of the same tree, so calling this on the document gives the document again.
Value ScriptElement::owner_document(JsLock& js) {
  return element_value(js, ElementRef{m_element.document, m_element.document->root(), m_element.url});
}

// A selector that does not parse fails before the search begins. One that parses but finds nothing
// is no error and gives undefined.
Value ScriptElement::query_selector(JsLock& js, std::string selector) {
  auto compiled = parse_selector(selector);
  if (!compiled) return base::fail(compiled.error());
  return element_or_undefined(js, m_element.document, select_first_descendant(m_element.node, **compiled),
                              m_element.url);
}

// Differs from query_selector in collecting all matches into a list, which shares this element's
// document and URL.
Value ScriptElement::query_selector_all(JsLock& js, std::string selector) {
  auto compiled = parse_selector(selector);
  if (!compiled) return base::fail(compiled.error());
  return element_list(js, m_element.document, select_descendants(m_element.node, **compiled), m_element.url);
}

// Starts a selection that holds just this node, so a script can move from an element back to the
// selection methods without parsing again.
Value ScriptElement::selection(JsLock& js) {
  v8::Local<v8::Object> object;
  if (!wrap(js, std::make_shared<Selection>(m_element.document, std::vector<const GumboNode*>{m_element.node},
                                            m_element.url))
           .ToLocal(&object)) {
    return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(object);
}

std::string ScriptElement::text_content() const { return html::text_content(m_element.node); }

// Elements share one fixed text, while other nodes show their node name: a text node gives
// "[object #text]".
std::string ScriptElement::to_string() const {
  if (is_element(m_element.node)) return "[object html.Node]";
  return "[object " + node_name() + "]";
}

// Registers everything as a method, so scripts write nodeName() with parentheses. The strings are
// the script-facing names and changing one breaks scripts that call it; the C++ names are free to
// change. Each navigation name is tied to its own instance of neighbour.
void ScriptElement::bind(ClassBuilder<ScriptElement>& builder) {
  builder.name("Element")
      .method<&ScriptElement::attributes>("attributes")
      .method<&ScriptElement::child_element_count>("childElementCount")
      .method<&ScriptElement::child_nodes>("childNodes")
      .method<&ScriptElement::children>("children")
      .method<&ScriptElement::class_list>("classList")
      .method<&ScriptElement::class_name>("className")
      .method<&ScriptElement::contains>("contains")
      .method<&ScriptElement::neighbour<the_first_child>>("firstChild")
      .method<&ScriptElement::neighbour<the_last_child>>("lastChild")
      .method<&ScriptElement::neighbour<the_first_element_child>>("firstElementChild")
      .method<&ScriptElement::neighbour<the_last_element_child>>("lastElementChild")
      .method<&ScriptElement::neighbour<the_previous_sibling>>("previousSibling")
      .method<&ScriptElement::neighbour<the_next_sibling>>("nextSibling")
      .method<&ScriptElement::neighbour<the_previous_element_sibling>>("previousElementSibling")
      .method<&ScriptElement::neighbour<the_next_element_sibling>>("nextElementSibling")
      .method<&ScriptElement::neighbour<the_parent_node>>("parentNode")
      .method<&ScriptElement::neighbour<the_parent_element>>("parentElement")
      .method<&ScriptElement::get_attribute>("getAttribute")
      .method<&ScriptElement::get_attribute_node>("getAttributeNode")
      .method<&ScriptElement::get_elements_by_class_name>("getElementsByClassName")
      .method<&ScriptElement::get_elements_by_tag_name>("getElementsByTagName")
      .method<&ScriptElement::has_attribute>("hasAttribute")
      .method<&ScriptElement::has_attributes>("hasAttributes")
      .method<&ScriptElement::has_child_nodes>("hasChildNodes")
      .method<&ScriptElement::id>("id")
      .method<&ScriptElement::inner_html>("innerHTML")
      .method<&ScriptElement::is_default_namespace>("isDefaultNamespace")
      .method<&ScriptElement::is_equal_node>("isEqualNode")
      .method<&ScriptElement::is_same_node>("isSameNode")
      .method<&ScriptElement::lang>("lang")
      .method<&ScriptElement::matches>("matches")
      .method<&ScriptElement::namespace_uri>("namespaceURI")
      .method<&ScriptElement::node_name>("nodeName")
      .method<&ScriptElement::node_type>("nodeType")
      .method<&ScriptElement::node_value>("nodeValue")
      .method<&ScriptElement::owner_document>("ownerDocument")
      .method<&ScriptElement::query_selector>("querySelector")
      .method<&ScriptElement::query_selector_all>("querySelectorAll")
      .method<&ScriptElement::selection>("selection")
      .method<&ScriptElement::text_content>("textContent")
      .method<&ScriptElement::to_string>("toString");
}

// Wraps the element reference the attribute was created with, which leads back to the element it
// was read from.
Value ScriptAttribute::owner_element(JsLock& js) { return element_value(js, m_owner); }

// Maps the prefixes that ScriptElement::attributes hands over to their URIs; an empty or other
// prefix gives an empty string.
std::string ScriptAttribute::namespace_uri() const {
  if (m_prefix == "xlink") return "http://www.w3.org/1999/xlink";
  if (m_prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  if (m_prefix == "xmlns") return "http://www.w3.org/2000/xmlns/";
  return "";
}

// The owner, name and value are getters, read without parentheses, while prefix, namespaceURI and
// localName are methods that a script has to call.
void ScriptAttribute::bind(ClassBuilder<ScriptAttribute>& builder) {
  builder.name("Attribute")
      .getter<&ScriptAttribute::owner_element>("owner_element")
      .getter<&ScriptAttribute::name>("name")
      .getter<&ScriptAttribute::value>("value")
      .method<&ScriptAttribute::prefix>("prefix")
      .method<&ScriptAttribute::namespace_uri>("namespaceURI")
      .method<&ScriptAttribute::local_name>("localName");
}

}  // namespace vexa::js::modules::html

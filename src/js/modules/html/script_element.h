/*
 * Presents nodes of a parsed HTML document, and the attributes on them, as script objects.
 * ScriptElement carries the members common to elements, and TypedElement adds members read from a
 * compile-time table, so a further element type needs a table entry and no class of its own. On
 * the script side the same relation is set up by making one function template inherit from the
 * other. Both classes keep an ElementRef, so a member called later still knows its node.
 */
#pragma once

#include <gumbo.h>

#include <memory>
#include <string>
#include <utility>

#include "js/engine/binding.h"
#include "js/modules/html/element_ref.h"
#include "js/modules/html/element_types.h"

namespace vexa::js::modules::html {

// The script's Element: one node with the members every element has. The element types of
// element_types.h (TypedElement) inherit these and add their own.
class ScriptElement {
 public:
  // Explicit, so that an ElementRef does not turn into a script element by accident.
  explicit ScriptElement(ElementRef element) : m_element(std::move(element)) {}

  // m_element is private, so TypedElement reads the node through this accessor, as does the code
  // that accepts an element as a selector argument.
  const ElementRef& element() const { return m_element; }

  static void bind(ClassBuilder<ScriptElement>& builder);

 private:
  base::Result<v8::Local<v8::Value>> attributes(JsLock& js);
  std::int64_t child_element_count() const;
  base::Result<v8::Local<v8::Value>> child_nodes(JsLock& js);
  base::Result<v8::Local<v8::Value>> children(JsLock& js);
  base::Result<v8::Local<v8::Value>> class_list(JsLock& js);
  base::Result<v8::Local<v8::Value>> class_name(JsLock& js);
  base::Result<bool> contains(JsLock& js, v8::Local<v8::Value> other);
  // Which is a template argument, so each value gives a separate method that can be bound under
  // its own script name.
  template <int Which>
  base::Result<v8::Local<v8::Value>> neighbour(JsLock& js);
  base::Result<v8::Local<v8::Value>> get_attribute(JsLock& js, std::string name);
  base::Result<v8::Local<v8::Value>> get_attribute_node(JsLock& js, std::string name);
  base::Result<v8::Local<v8::Value>> get_elements_by_class_name(JsLock& js, std::string name);
  base::Result<v8::Local<v8::Value>> get_elements_by_tag_name(JsLock& js, std::string name);
  bool has_attribute(std::string name) const;
  bool has_attributes() const;
  bool has_child_nodes() const;
  std::string id() const;
  std::string inner_html() const;
  bool is_default_namespace() const;
  base::Result<bool> is_equal_node(JsLock& js, v8::Local<v8::Value> other);
  base::Result<bool> is_same_node(JsLock& js, v8::Local<v8::Value> other);
  base::Result<v8::Local<v8::Value>> lang(JsLock& js);
  base::Result<bool> matches(std::string selector);
  std::string namespace_uri() const;
  std::string node_name() const;
  base::Result<v8::Local<v8::Value>> node_type(JsLock& js);
  base::Result<v8::Local<v8::Value>> node_value(JsLock& js);
  base::Result<v8::Local<v8::Value>> owner_document(JsLock& js);
  base::Result<v8::Local<v8::Value>> query_selector(JsLock& js, std::string selector);
  base::Result<v8::Local<v8::Value>> query_selector_all(JsLock& js, std::string selector);
  base::Result<v8::Local<v8::Value>> selection(JsLock& js);
  std::string text_content() const;
  std::string to_string() const;

  ElementRef m_element;
};

// One element type: the members of every element, by inheritance, and its own from the table.
template <std::size_t Type>
class TypedElement : public ScriptElement {
 public:
  using ScriptElement::ScriptElement;

  // Runs once for each Type. The name and the members come from entry Type of k_all, so the index
  // must mean the same entry wherever a TypedElement is made.
  static void bind(ClassBuilder<TypedElement>& builder) {
    constexpr const ElementType& type = element_types::k_all[Type];
    builder.name(type.class_name);
    // Puts the members of ScriptElement on the script prototype chain. C++ inheritance alone would
    // not make them visible to script.
    builder.function_template()->Inherit(binding_detail::class_template<ScriptElement>(builder.isolate()));
    bind_members(builder, std::make_index_sequence<type.members.size()>{});
  }

 private:
  // The builder takes a method as a template argument, so the member's position is one too: every
  // table entry gets its own instantiation, which passes that entry to member_value.
  template <std::size_t Member>
  base::Result<v8::Local<v8::Value>> member(JsLock& js) {
    return member_value(js, element(), element_types::k_all[Type].members[Member]);
  }
  // The fold binds the members in table order. A type with two members expands to two method
  // calls, for indexes 0 and 1, and a type with none expands to nothing.
  template <std::size_t... Members>
  static void bind_members(ClassBuilder<TypedElement>& builder, std::index_sequence<Members...>) {
    (builder.template method<&TypedElement::template member<Members>>(element_types::k_all[Type].members[Members].name),
     ...);
  }
};

// The script's Attribute (from attributes() and getAttributeNode()).
class ScriptAttribute {
 public:
  // The texts are held as the attribute's own strings, and the owner is kept beside them so that
  // script can get back to the element.
  ScriptAttribute(ElementRef owner, std::string name, std::string value, std::string prefix)
      : m_owner(std::move(owner)), m_name(std::move(name)), m_value(std::move(value)), m_prefix(std::move(prefix)) {}

  static void bind(ClassBuilder<ScriptAttribute>& builder);

 private:
  base::Result<v8::Local<v8::Value>> owner_element(JsLock& js);
  std::string name() const { return m_name; }
  std::string value() const { return m_value; }
  std::string prefix() const { return m_prefix; }
  std::string namespace_uri() const;
  // Gives the same text as name(); the prefix is kept apart in m_prefix.
  std::string local_name() const { return m_name; }

  ElementRef m_owner;
  std::string m_name;
  std::string m_value;
  std::string m_prefix;
};

}  // namespace vexa::js::modules::html

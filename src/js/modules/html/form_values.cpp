/*
 * Reads form controls out of a parsed Gumbo tree and turns them into name and value pairs.
 * form_fields gathers candidate nodes, drops those that is_submitted rejects and reads the rest
 * through control_value; form_pairs then flattens the result. The tree is only read, and values
 * are copied into strings, so the results do not point into the document.
 */
#include "js/modules/html/form_values.h"

#include "js/modules/html/html_node.h"
#include "js/modules/html/html_render.h"

namespace vexa::js::modules::html {

namespace {

// The namespace test keeps out same-named elements in SVG or MathML. is_element has to come first,
// since v.element is meaningful only for element nodes.
bool is_html_tag(const GumboNode* node, GumboTag tag) {
  return is_element(node) && node->v.element.tag == tag && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

std::string input_type(const GumboNode* node) {
  auto type = attribute(node, "type");
  std::string lowered(type.value_or(""));
  // Lowers ASCII letters only, whatever the locale, so "CheckBox" compares equal to "checkbox".
  for (char& character : lowered)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
  return lowered;
}

// Button elements are not fields, so form_fields leaves them out although control_value can read
// them.
bool is_field(const GumboNode* node) {
  return is_html_tag(node, GUMBO_TAG_INPUT) || is_html_tag(node, GUMBO_TAG_SELECT) ||
         is_html_tag(node, GUMBO_TAG_TEXTAREA) || is_html_tag(node, GUMBO_TAG_KEYGEN);
}

// The attribute values are compared, not their presence: a bare `checked` or `disabled` is
// written as the empty value.
bool is_submitted(const GumboNode* node) {
  auto name = attribute(node, "name");
  if (!name || name->empty()) return false;
  if (attribute(node, "disabled") == std::optional<std::string_view>("disabled")) return false;
  const std::string type = input_type(node);
  if (type == "submit" || type == "button" || type == "reset" || type == "image" || type == "file") return false;
  if ((type == "checkbox" || type == "radio") &&
      attribute(node, "checked") != std::optional<std::string_view>("checked"))
    return false;
  return true;
}

}  // namespace

std::string option_value(const GumboNode* option) {
  if (auto value = attribute(option, "value")) return std::string(*value);
  return inner_html(option);
}

std::optional<ControlValue> control_value(const GumboNode* node) {
  if (is_html_tag(node, GUMBO_TAG_INPUT)) {
    if (auto value = attribute(node, "value")) return ControlValue(std::string(*value));
    const std::string type = input_type(node);
    // Without a value attribute, a radio or checkbox reads as "on" and other inputs as empty.
    return ControlValue(std::string(type == "radio" || type == "checkbox" ? "on" : ""));
  }
  if (is_html_tag(node, GUMBO_TAG_BUTTON)) return ControlValue(std::string(attribute(node, "value").value_or("")));
  if (is_html_tag(node, GUMBO_TAG_OPTION)) return ControlValue(option_value(node));
  if (is_html_tag(node, GUMBO_TAG_TEXTAREA)) return ControlValue(inner_html(node));
  if (is_html_tag(node, GUMBO_TAG_SELECT)) {
    std::vector<std::string> selected;
    for (const GumboNode* at = node; at != nullptr; at = next_in_walk(at, node)) {
      // The walk covers the whole subtree, so options nested in an optgroup count too.
      if (is_html_tag(at, GUMBO_TAG_OPTION) && has_attribute(at, "selected")) selected.push_back(option_value(at));
    }
    // With options a and b selected, a multiple select gives the list {a, b} and a single one
    // gives a; with none selected, an empty list or an empty string.
    if (has_attribute(node, "multiple")) return ControlValue(std::move(selected));
    return ControlValue(selected.empty() ? std::string() : std::move(selected.front()));
  }
  return std::nullopt;
}

std::vector<FormField> form_fields(std::span<const GumboNode* const> nodes) {
  std::vector<const GumboNode*> candidates;
  if (nodes.size() == 1 && is_html_tag(nodes.front(), GUMBO_TAG_FORM)) {
    const GumboNode* form = nodes.front();
    for (const GumboNode* at = next_in_walk(form, form); at != nullptr; at = next_in_walk(at, form))
      if (is_field(at)) candidates.push_back(at);
  } else {
    for (const GumboNode* node : nodes)
      if (is_field(node)) candidates.push_back(node);
  }
  std::vector<FormField> fields;
  for (const GumboNode* node : candidates) {
    if (!is_submitted(node)) continue;
    auto value = control_value(node);
    // is_submitted has already required a non-empty name, so this dereference has a value.
    fields.push_back(FormField{std::string(*attribute(node, "name")), value ? std::move(*value) : ControlValue()});
  }
  return fields;
}

std::vector<std::pair<std::string, std::string>> form_pairs(const std::vector<FormField>& fields) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const FormField& field : fields) {
    if (const auto* text = std::get_if<std::string>(&field.value)) {
      pairs.emplace_back(field.name, *text);
    } else {
      // An empty list adds no pair, so a multiple select with nothing selected has a FormField but
      // disappears here.
      for (const std::string& value : std::get<std::vector<std::string>>(field.value))
        pairs.emplace_back(field.name, value);
    }
  }
  return pairs;
}

}  // namespace vexa::js::modules::html

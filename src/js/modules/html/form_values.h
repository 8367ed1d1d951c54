#pragma once

#include <gumbo.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vexa::js::modules::html {

// A control's value: a text, or the list of values of a multiple select.
using ControlValue = std::variant<std::string, std::vector<std::string>>;

// The value of a form control as val() reads it; nothing for other nodes.
std::optional<ControlValue> control_value(const GumboNode* node);
// An option's value: its value attribute, else its inner HTML.
std::string option_value(const GumboNode* option);

struct FormField {
  std::string name;
  ControlValue value;
};

// The fields a form submits, in document order: the form's controls when `nodes` is one form,
// else the controls among `nodes`. Every field is kept, so a repeated name (a checkbox group)
// keeps all its values.
std::vector<FormField> form_fields(std::span<const GumboNode* const> nodes);
// The fields as name and value pairs, a multiple select giving one pair per selected value.
std::vector<std::pair<std::string, std::string>> form_pairs(const std::vector<FormField>& fields);

}  // namespace vexa::js::modules::html

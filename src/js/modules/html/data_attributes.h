#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "js/engine/binding.h"

namespace vexa::js::modules::html {

// "data-user-id" gives "userId"; nothing for a name that is not "data-" and more.
std::optional<std::string> data_key_of_attribute(std::string_view name);
// "userId" gives "data-user-id".
std::string data_attribute_of_key(std::string_view key);
// A data attribute's value as data() gives it: undefined for "", "null" and "undefined", booleans
// for "true" and "false", parsed JSON for a text starting with "{" or "[" that parses, a number
// for a text that prints back the same, else the text.
base::Result<v8::Local<v8::Value>> data_value_to_script(JsLock& js, std::string_view text);

}  // namespace vexa::js::modules::html

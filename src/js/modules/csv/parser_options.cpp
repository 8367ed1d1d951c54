/*
 * Converts a script's options object into ParserOptions, and those options back into JSON. Each
 * property goes through option(), which separates a failed lookup from an absent value; the flag
 * and line helpers add their own type rules on top. Reading stops at the first failure, so later
 * properties are then not looked up.
 */
#include "js/modules/csv/parser_options.h"

#include <cmath>
#include <string>
#include <string_view>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"

namespace vexa::js::modules::csv {

namespace {

// The property's value, or nothing when it is undefined.
base::Result<std::optional<v8::Local<v8::Value>>> option(JsLock& js, v8::Local<v8::Object> object,
                                                         std::string_view name) {
  v8::Local<v8::Value> value;
  // The lookup can run a script getter, and one that throws leaves no value; the failure then
  // stands for the script's own exception.
  if (!object->Get(js.context, js.internalized_string(name)).ToLocal(&value)) return base::fail(exception_pending());
  // Only undefined counts as absent. A null goes on to the type rules: it is refused as a line
  // number, reads as false for a flag, and becomes the four-character text "null" as a delimiter.
  if (value->IsUndefined()) return std::nullopt;
  return value;
}

// Strings are not converted: 3 is accepted, "3" is refused.
base::Result<std::optional<std::int64_t>> line_option(JsLock& js, v8::Local<v8::Object> object, std::string_view name) {
  auto value = option(js, object, name);
  if (!value) return base::fail(std::move(value).error());
  if (!*value) return std::nullopt;
  constexpr double k_two_to_63 = 9223372036854775808.0;
  if ((**value)->IsNumber()) {
    const double number = (**value).As<v8::Number>()->Value();
    // The upper bound is strict because the largest int64 has no exact double and would round up
    // to 2^63, which does not fit; -2^63 does fit. Fractions such as 1.5, NaN and the infinities
    // are refused, so the cast below stays in range.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -k_two_to_63 && number < k_two_to_63) {
      return static_cast<std::int64_t>(number);
    }
  }
  return base::fail(base::format_message("%s must be an integer", name));
}

base::Result<bool> flag_option(JsLock& js, v8::Local<v8::Object> object, std::string_view name) {
  auto value = option(js, object, name);
  if (!value) return base::fail(std::move(value).error());
  // Follows JavaScript truthiness, so 1 and even the text "false" turn a flag on. An absent value
  // gives false, the same as the field's default.
  return *value && (**value)->BooleanValue(js.isolate);
}

}  // namespace

base::OrderedJson ParserOptions::to_json() const {
  auto line = [](const std::optional<std::int64_t>& number) {
    return number ? base::OrderedJson(*number) : base::OrderedJson(nullptr);
  };
  // The delimiter is wrapped in a string because a bare char would be written as a number.
  return base::OrderedJson{{"asObjects", as_objects},
                           {"delimiter", std::string(1, delimiter)},
                           {"fromLine", line(from_line)},
                           {"skipFirstLine", skip_first_line},
                           {"toLine", line(to_line)}};
}

base::Result<ParserOptions> read_parser_options(JsLock& js, v8::Local<v8::Value> value) {
  v8::Local<v8::Object> object;
  if (!value->IsObject() || !value->ToObject(js.context).ToLocal(&object)) {
    return base::fail(base::format_message("invalid type %T, expected an object", js_type_name(value)));
  }
  ParserOptions options;
  auto delimiter = option(js, object, "delimiter");
  if (!delimiter) return base::fail(std::move(delimiter).error());
  if (*delimiter) {
    v8::Local<v8::String> text;
    // Any value with a text form is taken, so the number 1 gives the delimiter "1"; a symbol
    // throws on conversion.
    if (!(**delimiter)->ToString(js.context).ToLocal(&text)) return base::fail(exception_pending());
    const std::string separator = js.text(text);
    // An empty text names no separator at all; a character outside ASCII takes more than a byte.
    if (separator.size() != 1) return base::fail("delimiter must be a single character");
    options.delimiter = separator[0];
  }
  auto skip_first_line = flag_option(js, object, "skipFirstLine");
  if (!skip_first_line) return base::fail(std::move(skip_first_line).error());
  options.skip_first_line = *skip_first_line;
  auto from_line = line_option(js, object, "fromLine");
  if (!from_line) return base::fail(std::move(from_line).error());
  options.from_line = *from_line;
  auto to_line = line_option(js, object, "toLine");
  if (!to_line) return base::fail(std::move(to_line).error());
  options.to_line = *to_line;
  // Equal values pass: 3 and 3 select a single line, while 5 and 2 are refused. Negative numbers
  // are not checked here but when the reader is created.
  if (options.from_line && options.to_line && *options.from_line > *options.to_line) {
    return base::fail("fromLine must be less than or equal to toLine");
  }
  // How asObjects combines with the skipping options is likewise left to the reader's creation.
  auto as_objects = flag_option(js, object, "asObjects");
  if (!as_objects) return base::fail(std::move(as_objects).error());
  options.as_objects = *as_objects;
  return options;
}

}  // namespace vexa::js::modules::csv

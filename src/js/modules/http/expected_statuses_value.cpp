/*
 * Builds a status rule from script arguments and wraps it in a script object. Each argument is
 * tried as an integer first and as an object with min and max second, so (200, {min: 300, max:
 * 399}) gives one exact code and one range. The first argument that fits neither form ends the
 * call with an error.
 */
#include "js/modules/http/expected_statuses_value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/message_format.h"

namespace vexa::js::modules::http {

namespace {

// What the script's Number.isInteger says (a finite number without a fraction), kept to the range
// a status code can take.
std::optional<int> script_integer(v8::Local<v8::Value> value) {
  // Nothing is converted here: the string "200" is not a number and is refused.
  if (value.IsEmpty() || !value->IsNumber()) return std::nullopt;
  const double number = value.As<v8::Number>()->Value();
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // Casting a double outside int's range is undefined, so it is clamped first: 1e12 becomes
  // 2147483647.
  return static_cast<int>(std::clamp(number, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

base::Result<v8::Local<v8::Value>> expected_statuses(JsLock& js, const Arguments& arguments) {
  if (arguments.count() == 0) return base::fail("no arguments");
  vexa::http::ExpectedStatuses rule;
  for (int index = 0; index < arguments.count(); ++index) {
    // The error texts count arguments from 1.
    const int number = index + 1;
    v8::Local<v8::Value> argument = arguments.at(index);
    if (auto code = script_integer(argument)) {
      rule.exact.push_back(*code);
      continue;
    }
    bool has_min = false;
    bool has_max = false;
    v8::Local<v8::Value> min;
    v8::Local<v8::Value> max;
    if (argument->IsObject()) {
      auto object = argument.As<v8::Object>();
      // Has also finds inherited properties. A proxy or getter may throw in these calls, which
      // leaves its exception pending for the caller.
      if (!object->Has(js.context, js.string("min")).To(&has_min) ||
          !object->Has(js.context, js.string("max")).To(&has_max)) {
        return base::fail(exception_pending());
      }
      if (has_min && has_max &&
          (!object->Get(js.context, js.string("min")).ToLocal(&min) ||
           !object->Get(js.context, js.string("max")).ToLocal(&max))) {
        return base::fail(exception_pending());
      }
    }
    // Values that are not objects end up here too, since both flags are still false for them.
    if (!has_min || !has_max) {
      return base::fail(base::format_message(
          "argument number %d to expectedStatuses was neither an integer nor an object like {min:100, max:329}",
          number));
    }
    auto low = script_integer(min);
    auto high = script_integer(max);
    if (!low || !high) {
      return base::fail(base::format_message("both min and max need to be integers for argument number %d", number));
    }
    rule.ranges.emplace_back(*low, *high);
  }
  v8::Local<v8::Object> object;
  if (!wrap(js, std::make_shared<ExpectedStatusesValue>(std::move(rule))).ToLocal(&object)) {
    return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(object);
}

}  // namespace vexa::js::modules::http

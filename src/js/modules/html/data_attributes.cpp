/*
 * Maps data- attribute names to camel-case script keys and back, and turns an attribute's text
 * into the script value it spells.
 */
#include "js/modules/html/data_attributes.h"

#include <cstdlib>
#include <string>

namespace vexa::js::modules::html {

namespace {

bool is_lower_letter(char character) { return character >= 'a' && character <= 'z'; }
bool is_upper_letter(char character) { return character >= 'A' && character <= 'Z'; }

}  // namespace

std::optional<std::string> data_key_of_attribute(std::string_view name) {
  constexpr std::string_view k_prefix = "data-";
  if (name.size() <= k_prefix.size() || name.substr(0, k_prefix.size()) != k_prefix) return std::nullopt;
  const std::string_view rest = name.substr(k_prefix.size());
  std::string key;
  for (std::size_t at = 0; at < rest.size(); ++at) {
    // A dash goes only when an ASCII letter follows, which is then upper-cased: "a--b" gives
    // "a-B", while "a-1" and a trailing dash stay as they are.
    if (rest[at] == '-' && at + 1 < rest.size() && (is_lower_letter(rest[at + 1]) || is_upper_letter(rest[at + 1]))) {
      const char letter = rest[++at];
      key += is_lower_letter(letter) ? static_cast<char>(letter - 32) : letter;
    } else {
      key += rest[at];
    }
  }
  return key;
}

std::string data_attribute_of_key(std::string_view key) {
  std::string name = "data-";
  for (const char character : key) {
    // Each ASCII capital becomes a dash and its small letter, so "aB" gives "data-a-b".
    if (is_upper_letter(character)) {
      name += '-';
      name += static_cast<char>(character + 32);
    } else {
      name += character;
    }
  }
  return name;
}

base::Result<v8::Local<v8::Value>> data_value_to_script(JsLock& js, std::string_view text) {
  if (text.empty() || text == "null" || text == "undefined") return v8::Local<v8::Value>(v8::Undefined(js.isolate));
  if (text == "true" || text == "false") return v8::Local<v8::Value>(v8::Boolean::New(js.isolate, text == "true"));
  if (text.front() == '{' || text.front() == '[') {
    // Text that only looks like JSON must not throw: the syntax error is caught here and the text
    // goes on to the steps below, but a termination is passed on as a failure.
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Value> parsed;
    if (v8::JSON::Parse(js.context, js.string(text)).ToLocal(&parsed)) return parsed;
    if (try_catch.HasTerminated() || !try_catch.CanContinue()) {
      try_catch.ReThrow();
      return base::fail(exception_pending());
    }
  }
  // A number only when it prints back unchanged: "10" and "1.5", but not "010", "1.50" or "1e3".
  const std::string copy(text);
  char* end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  // The whole text must be consumed: "0x10" passes this test as 16, then fails the next one
  // because it prints as "16".
  if (end == copy.c_str() + copy.size()) {
    auto value = v8::Number::New(js.isolate, number);
    if (js.text(value) == copy) return v8::Local<v8::Value>(value);
  }
  return v8::Local<v8::Value>(js.string(text));
}

}  // namespace vexa::js::modules::html

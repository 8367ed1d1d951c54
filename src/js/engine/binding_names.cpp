/*
 * Derives script names from C++ style names by looking at the case of ASCII letters and at a few
 * fixed names. The functions are pure text transformations and keep no state.
 */
#include "js/engine/binding_names.h"

#include <cctype>

namespace vexa::js {
namespace {

// The cast is needed because the cctype functions are undefined for negative values, which a plain
// char can hold.
bool is_upper(char character) { return std::isupper(static_cast<unsigned char>(character)) != 0; }
bool is_lower(char character) { return std::islower(static_cast<unsigned char>(character)) != 0; }
char lower(char character) { return static_cast<char>(std::tolower(static_cast<unsigned char>(character))); }

}  // namespace

std::string camel_to_snake(std::string_view name) {
  std::string snake;
  snake.reserve(name.size() + 4);
  for (std::size_t index = 0; index < name.size(); ++index) {
    char character = name[index];
    if (is_upper(character) && index > 0) {
      char previous = name[index - 1];
      bool next_is_lower = index + 1 < name.size() && is_lower(name[index + 1]);
      // A word starts at a capital after a lower-case letter or digit, or at the last capital of a
      // run that is followed by lower case ("HTTPRequest": the "R").
      bool starts_word = is_lower(previous) || std::isdigit(static_cast<unsigned char>(previous)) != 0 ||
                         (is_upper(previous) && next_is_lower);
      if (starts_word && snake.back() != '_') snake.push_back('_');
    }
    snake.push_back(lower(character));
  }
  return snake;
}

std::optional<std::string> field_script_name(std::string_view field, std::string_view tag) {
  if (tag == "-") return std::nullopt;
  if (!tag.empty()) return std::string(tag);
  if (field == "OCSP") return std::string("ocsp");
  return camel_to_snake(field);
}

std::string method_script_name(std::string_view method) {
  // front() below needs at least one character.
  if (method.empty()) return {};
  if (method.front() == 'X') return std::string(method.substr(1));
  if (method == "JSON" || method == "HTML" || method == "URL" || method == "OCSP") {
    std::string lowered(method);
    for (char& character : lowered) character = lower(character);
    return lowered;
  }
  std::string name(method);
  // Just the exact names above are lowered whole; "JSONBody" changes its first letter alone and
  // becomes "jSONBody".
  name.front() = lower(name.front());
  return name;
}

}  // namespace vexa::js

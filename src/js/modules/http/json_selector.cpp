/*
 * Splits a dotted path into components once, then follows them through the document with a
 * pointer, so nothing is copied until a value has been selected. An unescaped "#" on an array
 * either ends the walk with its length or restarts it on each element with the remaining
 * components. A step that finds nothing ends its own walk without a value.
 */
#include "js/modules/http/json_selector.h"

#include <charconv>
#include <string>
#include <vector>

namespace vexa::js::modules::http {

namespace {

struct Component {
  std::string text;
  // Whether an unescaped '*' or '?' occurs: the component is then a pattern.
  bool is_pattern = false;
  // Whether the component is an unescaped "#".
  bool is_count = false;
};

// The result has one component more than the path has unescaped dots, so "a..b" has an empty
// middle component that names the empty key. A lone backslash at the very end is kept as text.
std::vector<Component> split_path(std::string_view path) {
  std::vector<Component> components(1);
  // True until the current component takes in an escaped character; this is what keeps "\#" an
  // ordinary key rather than a count.
  bool escaped_only = true;
  for (std::size_t at = 0; at < path.size(); ++at) {
    const char character = path[at];
    if (character == '\\' && at + 1 < path.size()) {
      components.back().text += path[++at];
      escaped_only = false;
      continue;
    }
    if (character == '.') {
      components.back().is_count = escaped_only && components.back().text == "#";
      components.emplace_back();
      escaped_only = true;
      continue;
    }
    if (character == '*' || character == '?') components.back().is_pattern = true;
    components.back().text += character;
  }
  components.back().is_count = escaped_only && components.back().text == "#";
  return components;
}

// Glob match with '*' and '?' (escaped characters were already made literal by split_path, so a
// literal '*' inside a pattern component cannot be told apart; such keys are rare enough).
bool matches_pattern(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it.
      // With "a*c" on "abcc" the star first takes nothing, then "b", then "bc", and the last "c"
      // completes the match.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The whole text must be digits: "", "-1", "1x" and a number too large for size_t give no index,
// while "01" gives 1.
std::optional<std::size_t> parse_index(std::string_view text) {
  std::size_t index = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return index;
}

// The returned pointer refers into the document and is valid only as long as that is; null means
// no match. A "#" met on an object arrives here and is looked up as a normal key.
const base::OrderedJson* step(const base::OrderedJson& value, const Component& component) {
  if (value.is_object()) {
    if (!component.is_pattern) {
      auto found = value.find(component.text);
      return found == value.end() ? nullptr : &*found;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (matches_pattern(component.text, it.key())) return &it.value();
    }
    return nullptr;
  }
  if (value.is_array()) {
    auto index = parse_index(component.text);
    if (!index || *index >= value.size()) return nullptr;
    return &value[*index];
  }
  return nullptr;
}

std::optional<base::OrderedJson> select_from(const base::OrderedJson& value, const std::vector<Component>& components,
                                             std::size_t first) {
  const base::OrderedJson* current = &value;
  for (std::size_t at = first; at < components.size(); ++at) {
    const Component& component = components[at];
    if (component.is_count && current->is_array()) {
      if (at + 1 == components.size()) return base::OrderedJson(current->size());
      base::OrderedJson collected = base::OrderedJson::array();
      for (const auto& element : *current) {
        // Elements without a match are left out: "#.id" on [{"id":1},{},{"id":3}] gives [1,3]. An
        // empty array gives an empty array, not a missing value.
        if (auto picked = select_from(element, components, at + 1)) collected.push_back(std::move(*picked));
      }
      return collected;
    }
    current = step(*current, component);
    if (current == nullptr) return std::nullopt;
  }
  return *current;
}

}  // namespace

std::optional<base::OrderedJson> select_json(const base::OrderedJson& document, std::string_view path) {
  // Without this check an empty path would become one empty component and look up the key "".
  if (path.empty()) return std::nullopt;
  return select_from(document, split_path(path), 0);
}

}  // namespace vexa::js::modules::http

#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace vexa::js::modules::http {

// Picks a value out of a parsed JSON document by a dotted path, as Response.json(selector) does:
//   "a.b.0.c"   object keys and array indices, one per dot-separated component;
//   "a\.b"      a backslash makes the next character literal (a key containing a dot);
//   "a.*x" "a?" a key with '*' (any run of characters) or '?' (one character) picks the first
//               matching key in document order;
//   "list.#"    the length of an array;
//   "list.#.id" the rest of the path applied to every element, the matches collected in an array.
// Nothing matched (a missing key, an index out of range, a component on a scalar) gives no value.
std::optional<base::OrderedJson> select_json(const base::OrderedJson& document, std::string_view path);

}  // namespace vexa::js::modules::http

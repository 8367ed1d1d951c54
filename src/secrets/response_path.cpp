/*
 * Pulls one string out of a JSON body by splitting a dotted path into parts and descending one
 * level for each part. A failed step leaves a null pointer, which ends the walk and becomes the
 * error.
 */
#include "secrets/response_path.h"

#include <charconv>
#include <vector>

#include "base/json.h"
#include "base/message_format.h"

namespace vexa::secrets {

namespace {

// Starts with one empty part, so an empty path still yields one part and "a..b" yields "a", "" and
// "b". A backslash takes the next character literally; one at the very end is kept as a backslash.
std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> parts(1);
  for (std::size_t index = 0; index < path.size(); ++index) {
    if (path[index] == '\\' && index + 1 < path.size()) {
      parts.back() += path[++index];
    } else if (path[index] == '.') {
      parts.emplace_back();
    } else {
      parts.back() += path[index];
    }
  }
  return parts;
}

const nlohmann::json* member(const nlohmann::json& value, const std::string& part) {
  if (value.is_object()) {
    const auto found = value.find(part);
    return found == value.end() ? nullptr : &*found;
  }
  if (value.is_array()) {
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), index);
    // The whole part must be digits within range: "1x" stops early and "-1" does not parse as
    // unsigned, so both find nothing.
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || index >= value.size()) {
      return nullptr;
    }
    return &value[index];
  }
  return nullptr;
}

// How the kind of a JSON value is named in errors.
std::string_view kind_name(const nlohmann::json& value) {
  if (value.is_null()) return "Null";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number()) return "Number";
  if (value.is_string()) return "String";
  return "JSON";
}

}  // namespace

base::Result<std::string> text_at_path(std::string_view body, std::string_view path) {
  auto document = base::parse_json(body);
  // A body that does not parse starts the walk at null, so it is reported as a path that was not
  // found.
  const nlohmann::json* found = document ? &*document : nullptr;
  for (const std::string& part : path_parts(path)) {
    if (found == nullptr) break;
    found = member(*found, part);
  }
  if (found == nullptr) return base::fail(base::format_message("path %q not found in response", path));
  if (!found->is_string()) {
    return base::fail(
        base::format_message("secret value at path %q is not a string (got %s)", path, kind_name(*found)));
  }
  return found->get<std::string>();
}

}  // namespace vexa::secrets

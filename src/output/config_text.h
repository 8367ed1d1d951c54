#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/message_format.h"
#include "base/nullable.h"

namespace vexa::output {

// Pieces of reading an output's configuration from its --out argument, environment and JSON.

// %XX sequences decoded; with `plus_is_space` (query text) "+" is a space too. A broken escape
// fails with "invalid URL escape %q".
base::Result<std::string> percent_decode(std::string_view text, bool plus_is_space);

// A comma-separated list with blanks around items trimmed and empty items dropped.
std::vector<std::string> split_trimmed_list(std::string_view text);

// One JSON field into a nullable setting; a missing key leaves it unset. Errors name the key after
// `message_prefix` (such as "influxdb output: ").
template <typename T>
base::Status read_json_field(const nlohmann::json& object, const char* key, base::Nullable<T>& field,
                             std::string_view message_prefix = {}) {
  const auto found = object.find(key);
  if (found == object.end()) return {};
  auto value = base::nullable_from_json<T>(*found);
  if (!value) return base::fail(base::Error::wrap(value.error(), base::format_message("%s%q", message_prefix, key)));
  field = *value;
  return {};
}

}  // namespace vexa::output

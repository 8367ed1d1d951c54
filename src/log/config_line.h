#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::log {

// Whether a configuration value was written in square brackets, which lets it hold commas.
enum class ValueForm : std::uint8_t { plain, bracketed };

// One key=value item of a configuration line.
struct ConfigToken {
  std::string key;
  std::string value;
  ValueForm form = ValueForm::plain;

  bool operator==(const ConfigToken&) const = default;
};

// Splits "key=value,key=[a,b],..." into tokens; keys and values are not trimmed.
base::Result<std::vector<ConfigToken>> parse_config_line(std::string_view line);

}  // namespace vexa::log

#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"

namespace vexa::scenarios {

struct Stage;

// One known key of a strictly read object and how to read its value.
struct FieldReader {
  std::string_view key;
  std::function<base::Status(const nlohmann::json&)> read;
};

// Reads an object's keys through their readers; a key without a reader is refused, so a misspelled
// option never passes silently. null reads as nothing at all.
base::Status read_strict_object(const nlohmann::json& value, const std::vector<FieldReader>& fields);
inline base::Status read_strict_object(const nlohmann::json& value, std::initializer_list<FieldReader> fields) {
  return read_strict_object(value, std::vector<FieldReader>(fields));
}

// null leaves the field unset with the default it carries.
template <typename T>
FieldReader nullable_field(std::string_view key, base::Nullable<T>& field) {
  return {key, [&field](const nlohmann::json& value) -> base::Status {
            if (value.is_null()) {
              field = base::Nullable<T>::unset(field.value());
              return {};
            }
            base::Result<base::Nullable<T>> read = base::nullable_from_json<T>(value);
            if (!read) return std::unexpected(std::move(read.error()));
            field = std::move(*read);
            return {};
          }};
}

FieldReader text_field(std::string_view key, std::string& field);
FieldReader string_map_field(std::string_view key, std::map<std::string, std::string>& field);
FieldReader stages_field(std::string_view key, std::vector<Stage>& field);
// Any JSON value, kept as it is; null reads as absent.
FieldReader free_form_field(std::string_view key, std::optional<nlohmann::json>& field);

// Parses one JSON value from text; after it only blanks, or a "]" or "}" closing an enclosing
// document, may follow.
base::Result<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace vexa::scenarios

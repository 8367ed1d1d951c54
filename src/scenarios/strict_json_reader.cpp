/*
 * Reads JSON options strictly, so that an unknown key or a value of the wrong kind is an error.
 * The field functions pair a key with a function that writes into the caller's variable, and
 * read_strict_object picks the matching one for each key it meets. Those functions hold the
 * variable by reference, so it must outlive the reader. parse_strict_json works a step earlier,
 * cutting the first value out of a text before it is parsed.
 */
#include "scenarios/strict_json_reader.h"

#include <algorithm>

#include "base/json.h"
#include "base/message_format.h"
#include "scenarios/stage.h"

namespace vexa::scenarios {
namespace {

// Wrapping keeps the cause and adds the key, so an error from a nested object names the keys on
// its way out.
base::Error field_error(std::string_view key, const base::Error& cause) {
  return base::Error::wrap(cause, base::format_message("invalid value for %q", key));
}

base::Error kind_error(const nlohmann::json& value, std::string_view kind) {
  return base::Error(base::format_message("'%s' is not a valid %s", base::dump_json(value), kind));
}

}  // namespace

base::Status read_strict_object(const nlohmann::json& value, const std::vector<FieldReader>& fields) {
  if (value.is_null()) return {};
  if (!value.is_object()) return base::fail(kind_error(value, "object"));
  // Fields are written as their keys are met, so a failure at a later key leaves the earlier ones
  // changed.
  for (const auto& [key, field_value] : value.items()) {
    const FieldReader* reader = nullptr;
    for (const FieldReader& field : fields) {
      if (field.key == key) reader = &field;
    }
    if (reader == nullptr) return base::fail(base::format_message("json: unknown field %q", key));
    if (base::Status read = reader->read(field_value); !read) return base::fail(field_error(key, read.error()));
  }
  return {};
}

FieldReader text_field(std::string_view key, std::string& field) {
  return {key, [&field](const nlohmann::json& value) -> base::Status {
            // null leaves the field as it was, so a default set beforehand stands.
            if (value.is_null()) return {};
            if (!value.is_string()) return base::fail(kind_error(value, "text"));
            field = value.get<std::string>();
            return {};
          }};
}

FieldReader string_map_field(std::string_view key, std::map<std::string, std::string>& field) {
  return {key, [&field](const nlohmann::json& value) -> base::Status {
            if (value.is_null()) return {};
            if (!value.is_object()) return base::fail(kind_error(value, "map of texts"));
            // Filled aside and moved in at the end: a bad entry leaves the field untouched, and a
            // good map replaces the old one instead of merging with it.
            std::map<std::string, std::string> read;
            for (const auto& [name, text] : value.items()) {
              if (!text.is_string()) return base::fail(field_error(name, kind_error(text, "text")));
              read.emplace(name, text.get<std::string>());
            }
            field = std::move(read);
            return {};
          }};
}

FieldReader stages_field(std::string_view key, std::vector<Stage>& field) {
  return {key, [&field](const nlohmann::json& value) -> base::Status {
            if (value.is_null()) return {};
            if (!value.is_array()) return base::fail(kind_error(value, "list of stages"));
            // Built aside for the same reason as in the map reader; an empty list replaces the
            // former stages with none.
            std::vector<Stage> read;
            read.reserve(value.size());
            for (const nlohmann::json& element : value) {
              base::Result<Stage> stage = stage_from_json(element);
              if (!stage) return std::unexpected(std::move(stage.error()));
              read.push_back(*stage);
            }
            field = std::move(read);
            return {};
          }};
}

FieldReader free_form_field(std::string_view key, std::optional<nlohmann::json>& field) {
  return {key, [&field](const nlohmann::json& value) -> base::Status {
            // Unlike the text, map and stages readers, null here clears an earlier value.
            if (value.is_null()) {
              field.reset();
            } else {
              field = value;
            }
            return {};
          }};
}

base::Result<nlohmann::json> parse_strict_json(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Find where the first value ends: brackets are counted outside of strings; a bare value ends at
  // a blank or a closing bracket. The parser then checks the value itself.
  std::size_t position = 0;
  while (position < text.size() && is_blank(text[position])) ++position;
  // For {"a":"}"} the first bracket raises depth to 1, the one inside the string is skipped, and
  // the last brings depth back to 0, which ends the value.
  int depth = 0;
  bool in_string = false;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (in_string) {
      // The escaped character is skipped so that \" does not end the string. A text ending in a
      // backslash moves position past the end, hence the clamp after the loop.
      if (c == '\\') {
        ++position;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) {
          ++position;
          break;
        }
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to an enclosing document, so "5]" yields 5.
      if (depth == 0) break;
      // Bracket kinds are not matched here: "{]" also ends at depth 0 and is left for the parser
      // to refuse.
      if (--depth == 0) {
        ++position;
        break;
      }
    } else if (depth == 0 && (is_blank(c) || c == ',')) {
      break;
    }
  }
  position = std::min(position, text.size());
  base::Result<nlohmann::json> value = base::parse_json(text.substr(0, position));
  if (!value) return value;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (is_blank(c)) continue;
    if (c == ']' || c == '}') break;
    // A comma lands here too, so "1,2" is refused after its first value.
    return base::fail("unexpected data after the JSON object");
  }
  return value;
}

}  // namespace vexa::scenarios

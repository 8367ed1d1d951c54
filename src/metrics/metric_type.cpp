/*
 * Converts the two metric enumerations to and from text through one name table each. The number of
 * an enumerator is its index in the table, so writing is a bounds-checked lookup and parsing is a
 * linear search that casts the index back. The shared templates do the work, and the public
 * overloads only pick the table and the error text.
 */
#include "metrics/metric_type.h"

#include <array>

namespace vexa::metrics {
namespace {

// The order must follow the enumerator numbers: trend is 2 and so finds its name at index 2. A new
// enumerator needs its name at the matching place.
constexpr std::array<std::string_view, 4> k_metric_type_names{"counter", "gauge", "trend", "rate"};
constexpr std::array<std::string_view, 3> k_value_type_names{"default", "time", "data"};
constexpr std::string_view k_invalid_name = "[INVALID]";
constexpr std::string_view k_invalid_metric_type = "invalid metric type";
constexpr std::string_view k_invalid_value_type = "invalid value type";

template <std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, std::size_t index) {
  // An enum with a fixed underlying type can hold numbers without an enumerator; MetricType 4 ends
  // up here as "[INVALID]" instead of reading past the table.
  return index < N ? names[index] : k_invalid_name;
}

template <std::size_t N>
base::Result<std::string> text_of(const std::array<std::string_view, N>& names, std::size_t index,
                                  std::string_view error) {
  if (index >= N) return base::fail(std::string(error));
  return std::string(names[index]);
}

// Enum appears only in the result, so callers name it explicitly while N is deduced from the
// table.
template <typename Enum, std::size_t N>
base::Result<Enum> parse_name(const std::array<std::string_view, N>& names, std::string_view text,
                              std::string_view error) {
  for (std::size_t index = 0; index < N; ++index) {
    if (names[index] == text) return static_cast<Enum>(index);
  }
  return base::fail(std::string(error));
}

// Passes an error through unchanged. No escaping is needed, since the table names hold no quotes
// or backslashes.
base::Result<std::string> quoted(base::Result<std::string> text) {
  if (!text) return text;
  return "\"" + *text + "\"";
}

}  // namespace

std::string_view to_string(MetricType type) { return name_of(k_metric_type_names, static_cast<std::size_t>(type)); }
std::string_view to_string(ValueType type) { return name_of(k_value_type_names, static_cast<std::size_t>(type)); }

base::Result<std::string> marshal_text(MetricType type) {
  return text_of(k_metric_type_names, static_cast<std::size_t>(type), k_invalid_metric_type);
}
base::Result<std::string> marshal_text(ValueType type) {
  return text_of(k_value_type_names, static_cast<std::size_t>(type), k_invalid_value_type);
}
base::Result<std::string> marshal_json(MetricType type) { return quoted(marshal_text(type)); }
base::Result<std::string> marshal_json(ValueType type) { return quoted(marshal_text(type)); }

base::Result<MetricType> parse_metric_type(std::string_view text) {
  return parse_name<MetricType>(k_metric_type_names, text, k_invalid_metric_type);
}
base::Result<ValueType> parse_value_type(std::string_view text) {
  return parse_name<ValueType>(k_value_type_names, text, k_invalid_value_type);
}

}  // namespace vexa::metrics

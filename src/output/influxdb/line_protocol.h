#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "metrics/sample.h"

namespace vexa::output {

// The kind a tag's value is converted to when the tag is written as a field.
enum class InfluxFieldKind : std::uint8_t { string, integer, floating, boolean };

// Tag name to kind, from "name" or "name:kind" items (kinds: string, int, float, bool). A name
// given twice or an unknown kind fails.
using InfluxFieldKinds = std::map<std::string, InfluxFieldKind, std::less<>>;
base::Result<InfluxFieldKinds> parse_influx_field_kinds(const std::vector<std::string>& items);

// The unit of a point's timestamp, as the write endpoint's "precision" parameter names it.
enum class InfluxPrecision : std::uint8_t { nanoseconds, microseconds, milliseconds, seconds, minutes, hours };
// "" (nanoseconds), "n", "ns", "u", "us", "ms", "s", "m", "h"; anything else fails.
base::Result<InfluxPrecision> parse_influx_precision(std::string_view text);
// The write endpoint's name for it ("n", "u", "ms", "s", "m", "h").
std::string_view influx_precision_parameter(InfluxPrecision precision);

// Text escaped for the line protocol. Commas and spaces (and "=" outside measurements) get a
// backslash. A line break cannot be written in a name at all, so it becomes the two characters
// "\n" (or "\r"), and can never start another point.
void append_escaped_measurement(std::string& out, std::string_view text);
void append_escaped_key(std::string& out, std::string_view text);
// A string field value: quoted, with '"' and '\' escaped; line breaks are allowed inside quotes.
void append_quoted_field_value(std::string& out, std::string_view text);

// Turns samples into line-protocol lines. The tags of one tag set are escaped once and reused for
// every sample that carries them, until clear_cache().
class LinePointWriter {
 public:
  LinePointWriter(InfluxFieldKinds field_kinds, InfluxPrecision precision)
      : m_field_kinds(std::move(field_kinds)), m_precision(precision) {}

  // Appends one line ending in "\n"; returns false (and appends nothing) for a sample that has no
  // metric or whose value InfluxDB cannot store (NaN, infinities).
  bool append_point(std::string& out, const metrics::Sample& sample);
  void clear_cache() { m_prepared.clear(); }

 private:
  struct PreparedTags {
    // ",key=value..." after the measurement.
    std::string tags;
    // "key=value," fields made of tags, before the "value" field.
    std::string fields;
  };
  const PreparedTags& prepare(metrics::TagSet tags);
  void append_tag_as_field(std::string& out, std::string_view name, std::string_view value, InfluxFieldKind kind) const;

  InfluxFieldKinds m_field_kinds;
  InfluxPrecision m_precision;
  std::unordered_map<metrics::TagSet, PreparedTags> m_prepared;
};

}  // namespace vexa::output

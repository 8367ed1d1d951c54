/*
 * Turns metric samples into InfluxDB line-protocol text and parses the settings that shape it:
 * which tags become typed fields, and the timestamp unit. For a sample, the writer takes the
 * escaped text of its tag set from a cache, or builds it on first use, and then adds the metric
 * name, selected metadata, the value and the time. The cache changes while points are appended and
 * has no lock, so one writer must stay on one thread at a time.
 */
#include "output/influxdb/line_protocol.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/boolean_text.h"
#include "base/message_format.h"
#include "metrics/metric.h"

namespace vexa::output {

namespace {

void append_escaped(std::string& out, std::string_view text, bool escape_equals) {
  for (char character : text) {
    switch (character) {
      case ',':
      case ' ': out.push_back('\\'); break;
      case '=':
        if (escape_equals) out.push_back('\\');
        break;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      default: break;
    }
    out.push_back(character);
  }
}

// std::from_chars rejects a leading '+', so it is removed first. The whole text has to be a number
// that fits 64 bits: "+5" gives 5, while "", "5x", "1.5" and an overflowing number give nothing.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::int64_t number = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// Follows the rules of parse_integer, with one more check: std::from_chars accepts "inf" and
// "nan", which a field cannot hold.
std::optional<double> parse_float(std::string_view text) {
  double number = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

// duration_cast cuts towards zero instead of rounding, so 1999 ms after the epoch is 1 in seconds.
// Points of one series that differ by less than the unit get equal timestamps.
std::int64_t timestamp_in(metrics::SampleTime time, InfluxPrecision precision) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  switch (precision) {
    case InfluxPrecision::nanoseconds: return duration_cast<nanoseconds>(since_epoch).count();
    case InfluxPrecision::microseconds: return duration_cast<microseconds>(since_epoch).count();
    case InfluxPrecision::milliseconds: return duration_cast<milliseconds>(since_epoch).count();
    case InfluxPrecision::seconds: return duration_cast<seconds>(since_epoch).count();
    case InfluxPrecision::minutes: return duration_cast<minutes>(since_epoch).count();
    case InfluxPrecision::hours: return duration_cast<hours>(since_epoch).count();
  }
  return 0;
}

// A trailing backslash would escape the separator after it, and the protocol has no way to write
// one in a tag; such a tag is written as a string field instead.
bool ends_in_backslash(std::string_view text) { return !text.empty() && text.back() == '\\'; }

}  // namespace

// Each item is split at its first colon: "vu:int" maps vu to integer and a bare "vu" to string.
// "vu:" fails because its kind is empty, and a repeated name fails even when both kinds agree.
base::Result<InfluxFieldKinds> parse_influx_field_kinds(const std::vector<std::string>& items) {
  InfluxFieldKinds kinds;
  for (const std::string& item : items) {
    const auto colon = item.find(':');
    // Without a colon the position is npos, and substr() then returns the whole item as the name.
    const std::string name = item.substr(0, colon);
    const std::string kind_name = colon == std::string::npos ? "string" : item.substr(colon + 1);
    if (kinds.contains(name)) {
      return base::fail(
          base::format_message("a tag name (%s) shows up more than once in InfluxDB field type configurations", name));
    }
    InfluxFieldKind kind;
    if (kind_name == "string") {
      kind = InfluxFieldKind::string;
    } else if (kind_name == "int") {
      kind = InfluxFieldKind::integer;
    } else if (kind_name == "float") {
      kind = InfluxFieldKind::floating;
    } else if (kind_name == "bool") {
      kind = InfluxFieldKind::boolean;
    } else {
      return base::fail(
          base::format_message("an invalid type (%s) is specified for an InfluxDB field (%s)", kind_name, name));
    }
    kinds.emplace(name, kind);
  }
  return kinds;
}

base::Result<InfluxPrecision> parse_influx_precision(std::string_view text) {
  if (text.empty() || text == "n" || text == "ns") return InfluxPrecision::nanoseconds;
  if (text == "u" || text == "us" || text == "µs") return InfluxPrecision::microseconds;
  if (text == "ms") return InfluxPrecision::milliseconds;
  if (text == "s") return InfluxPrecision::seconds;
  if (text == "m") return InfluxPrecision::minutes;
  if (text == "h") return InfluxPrecision::hours;
  return base::fail(base::format_message("invalid InfluxDB precision %q: use one of ns, us, ms, s, m, h", text));
}

// Gives one spelling per unit, so "us" in the settings comes out as "u". The server reads
// timestamps in the unit named here, which therefore has to match the one the lines are written
// with.
std::string_view influx_precision_parameter(InfluxPrecision precision) {
  switch (precision) {
    case InfluxPrecision::nanoseconds: return "n";
    case InfluxPrecision::microseconds: return "u";
    case InfluxPrecision::milliseconds: return "ms";
    case InfluxPrecision::seconds: return "s";
    case InfluxPrecision::minutes: return "m";
    case InfluxPrecision::hours: return "h";
  }
  return "n";
}

void append_escaped_measurement(std::string& out, std::string_view text) { append_escaped(out, text, false); }

void append_escaped_key(std::string& out, std::string_view text) { append_escaped(out, text, true); }

void append_quoted_field_value(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char character : text) {
    if (character == '"' || character == '\\') out.push_back('\\');
    out.push_back(character);
  }
  out.push_back('"');
}

// Writes name=value without a separator; callers add the comma. For the integer kind, "12" becomes
// 12i, where the suffix marks an integer. A value that does not parse as its kind leaves the
// switch and is written as a quoted string, so "abc" is kept as "abc" in quotes.
void LinePointWriter::append_tag_as_field(std::string& out, std::string_view name, std::string_view value,
                                          InfluxFieldKind kind) const {
  append_escaped_key(out, name);
  out.push_back('=');
  switch (kind) {
    case InfluxFieldKind::integer:
      if (auto number = parse_integer(value)) {
        fmt::format_to(std::back_inserter(out), "{}i", *number);
        return;
      }
      break;
    case InfluxFieldKind::floating:
      if (auto number = parse_float(value)) {
        fmt::format_to(std::back_inserter(out), "{}", *number);
        return;
      }
      break;
    case InfluxFieldKind::boolean:
      if (auto flag = base::parse_boolean_text(value)) {
        out.append(*flag ? "true" : "false");
        return;
      }
      break;
    case InfluxFieldKind::string: break;
  }
  append_quoted_field_value(out, value);
}

// Tag text starts with a comma and field text ends with one, so the pieces join without further
// checks. With "vu:int" configured, method=GET and vu=3 give ",method=GET" and "vu=3i,". An
// invalid tag set gives two empty texts. The returned reference survives later insertions, as
// unordered_map keeps its elements in place, but not clear_cache().
const LinePointWriter::PreparedTags& LinePointWriter::prepare(metrics::TagSet tags) {
  const auto found = m_prepared.find(tags);
  if (found != m_prepared.end()) return found->second;
  PreparedTags prepared;
  if (tags.is_valid()) {
    for (const auto& [name, value] : tags) {
      // Empty keys and values are not allowed in a tag, and a key ending in a backslash cannot be
      // written anywhere.
      if (name.empty() || ends_in_backslash(name)) continue;
      const auto kind = m_field_kinds.find(name);
      // The configured kind is looked up before the value is checked, so an empty value is kept
      // when its tag is written as a field and left out when it would be a plain tag.
      if (kind != m_field_kinds.end()) {
        append_tag_as_field(prepared.fields, name, value, kind->second);
        prepared.fields.push_back(',');
      } else if (ends_in_backslash(value)) {
        append_tag_as_field(prepared.fields, name, value, InfluxFieldKind::string);
        prepared.fields.push_back(',');
      } else if (!value.empty()) {
        prepared.tags.push_back(',');
        append_escaped_key(prepared.tags, name);
        prepared.tags.push_back('=');
        append_escaped_key(prepared.tags, value);
      }
    }
  }
  return m_prepared.emplace(tags, std::move(prepared)).first->second;
}

bool LinePointWriter::append_point(std::string& out, const metrics::Sample& sample) {
  // Checked before the first append, so a rejected sample leaves no partial line in the caller's
  // text.
  if (sample.metric() == nullptr || !std::isfinite(sample.value)) return false;
  const PreparedTags& prepared = prepare(sample.tags());
  append_escaped_measurement(out, sample.metric()->name());
  out.append(prepared.tags);
  out.push_back(' ');
  out.append(prepared.fields);
  // The per-request values (vu, iter) travel as metadata rather than tags; the ones named in the
  // field kinds are written as fields like tags are.
  if (sample.metadata != nullptr) {
    for (const auto& [name, value] : *sample.metadata) {
      const auto kind = m_field_kinds.find(name);
      if (kind == m_field_kinds.end() || name.empty() || ends_in_backslash(name)) continue;
      // A configured name that is also in the tag set is already among the prepared fields;
      // writing it again would put the same field twice in one point.
      if (sample.tags().is_valid() && sample.tags().get(name)) continue;
      append_tag_as_field(out, name, value, kind->second);
      out.push_back(',');
    }
  }
  // The value field comes last and is always present, which uses up the trailing comma of any
  // field before it: "reqs,method=GET vu=3i,value=1 1700" followed by a line break.
  fmt::format_to(std::back_inserter(out), "value={} {}\n", sample.value, timestamp_in(sample.time, m_precision));
  return true;
}

}  // namespace vexa::output

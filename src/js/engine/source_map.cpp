/*
 * Turns the JSON of a version 3 source map into segments grouped by generated line, and answers
 * position lookups with a binary search inside one line. SourceMap::parse checks the document and
 * fills the source and name tables first, because SourceMapDecoder checks the indexes in
 * "mappings" against the sizes of those tables. The decoder writes straight into the map being
 * built, and lookup relies on the line starts and column order it leaves there. The free functions
 * work on text: they find a script's mapping comment, split off and decode an inline base64 map,
 * shift a map by one line, and convert base64 both ways.
 */
#include "js/engine/source_map.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/json.h"
#include "base/message_format.h"

namespace vexa::js {
namespace {

constexpr std::string_view k_base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the digit values 0 to 63, so one table read both checks and decodes a character.
constexpr std::int8_t k_not_base64 = -1;

// Inverts the alphabet at compile time: 'A' gives 0, 'a' gives 26, '/' gives 63. With 256 entries,
// any byte taken as unsigned char is a valid index.
constexpr std::array<std::int8_t, 256> make_base64_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(k_not_base64);
  for (std::size_t index = 0; index < k_base64_alphabet.size(); ++index) {
    values[static_cast<unsigned char>(k_base64_alphabet[index])] = static_cast<std::int8_t>(index);
  }
  return values;
}
constexpr std::array<std::int8_t, 256> k_base64_values = make_base64_values();

bool has_url_scheme(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

// Adds a slash only when neither side brings one: "src" and "a.ts" give "src/a.ts", and so do
// "src/" and "a.ts".
std::string join_source_root(std::string_view root, std::string_view source) {
  if (root.empty() || has_url_scheme(source)) return std::string(source);
  std::string joined(root);
  if (!joined.ends_with('/') && !source.starts_with('/')) joined += '/';
  joined += source;
  return joined;
}

// An optional array of texts; null entries become empty texts or absent contents.
base::Result<std::vector<std::optional<std::string>>> read_text_array(const nlohmann::json& document,
                                                                      std::string_view key, bool required) {
  std::vector<std::optional<std::string>> texts;
  const auto found = document.find(key);
  // An optional key may be missing or null with the same result, an empty list. A required key
  // that is null goes on to the array check and fails there.
  if (found == document.end() || (!required && found->is_null())) {
    if (required) return base::fail(base::format_message("invalid source map: missing %q", key));
    return texts;
  }
  if (!found->is_array()) return base::fail(base::format_message("invalid source map: %q is not an array", key));
  texts.reserve(found->size());
  for (const nlohmann::json& entry : *found) {
    if (entry.is_null()) {
      // A null keeps its slot, since "mappings" refers to entries by position and dropping one
      // would shift the indexes after it.
      texts.emplace_back(std::nullopt);
    } else if (entry.is_string()) {
      texts.emplace_back(entry.get<std::string>());
    } else {
      return base::fail(base::format_message("invalid source map: %q holds a value that is not text", key));
    }
  }
  return texts;
}

}  // namespace

// Decodes the "mappings" text into segments, line by line.
class SourceMapDecoder {
 public:
  // Keeps a reference and a view, so the map and the mappings text must outlive the decoder.
  SourceMapDecoder(SourceMap& map, std::string_view mappings) : m_map(map), m_mappings(mappings) {}

  base::Status decode() {
    // The first line starts at segment 0, and finish_line then appends the end of each line. The
    // list thus holds one entry more than there are lines: "AAAA;AACA" gives 0, 1, 2.
    m_map.m_line_starts.push_back(0);
    // The fields other than the generated column carry over from line to line.
    std::array<std::int64_t, 5> previous{};
    // Holds the differences read for the current segment. Entries from field_count on are
    // leftovers of earlier segments and must not be used.
    std::array<std::int64_t, 5> fields{};
    std::size_t line_begin = 0;
    while (m_position < m_mappings.size()) {
      const char c = m_mappings[m_position];
      if (c == ';') {
        ++m_position;
        // Must run before line_begin moves on, as it sorts the segments from the old line_begin to
        // the end. A line without segments repeats the previous offset and so becomes an empty
        // range.
        finish_line(line_begin);
        line_begin = m_map.m_segments.size();
        previous[0] = 0;
        m_segment_in_line = 0;
        continue;
      }
      if (c == ',') {
        // An empty segment (a stray or trailing comma) carries nothing.
        ++m_position;
        continue;
      }
      std::size_t field_count = 0;
      while (m_position < m_mappings.size() && m_mappings[m_position] != ',' && m_mappings[m_position] != ';') {
        // Checked before the value is read, so that a sixth field cannot be written past the end
        // of the array.
        if (field_count == fields.size()) return failure("a segment has more than 5 fields");
        auto value = read_vlq();
        if (!value) return std::unexpected(value.error());
        fields[field_count++] = *value;
      }
      // One field is a generated column alone, four add source, line and column, and five add a
      // name. This also rejects a count of 0.
      if (field_count != 1 && field_count != 4 && field_count != 5) {
        return failure(base::format_message("a segment has %d fields; it must have 1, 4 or 5", field_count));
      }
      SourceMap::Segment segment;
      // Fields are differences from the previous values. The sums cannot overflow 64 bits: earlier
      // sums have passed the 32-bit range check, and read_vlq returns less than 2^34 in size.
      previous[0] += fields[0];
      if (!fits(previous[0])) return failure("the generated column is out of range");
      segment.generated_column = static_cast<std::int32_t>(previous[0]);
      if (field_count >= 4) {
        for (std::size_t index = 1; index < field_count; ++index) previous[index] += fields[index];
        // A negative sum fails in fits, and one past the table fails the size comparison. lookup
        // depends on this when it indexes m_sources without a check of its own.
        if (previous[1] >= static_cast<std::int64_t>(m_map.m_sources.size()) || !fits(previous[1])) {
          return failure(base::format_message("source index %d is out of range", previous[1]));
        }
        if (!fits(previous[2]) || !fits(previous[3])) return failure("the original line or column is out of range");
        segment.source_index = static_cast<std::int32_t>(previous[1]);
        segment.original_line = static_cast<std::int32_t>(previous[2]);
        segment.original_column = static_cast<std::int32_t>(previous[3]);
        // With four fields the segment keeps name index -1, and the running name index stays as it
        // was for the next segment that has a name.
        if (field_count == 5) {
          if (previous[4] >= static_cast<std::int64_t>(m_map.m_names.size()) || !fits(previous[4])) {
            return failure(base::format_message("name index %d is out of range", previous[4]));
          }
          segment.name_index = static_cast<std::int32_t>(previous[4]);
        }
      }
      m_map.m_segments.push_back(segment);
      ++m_segment_in_line;
    }
    // The last line has no ';' after it and is closed here. An empty text therefore still yields
    // one generated line, without segments.
    finish_line(line_begin);
    return {};
  }

 private:
  // Rejects negative values too, so a stored index or position is either non-negative or the -1
  // default of Segment.
  static bool fits(std::int64_t value) { return value >= 0 && value <= std::numeric_limits<std::int32_t>::max(); }

  std::unexpected<base::Error> failure(std::string_view reason) const {
    // m_line_starts has one entry while the first line is being decoded, so its size is already
    // the line number counted from 1.
    return base::fail(base::format_message("invalid source map: bad \"mappings\" at generated line %d, segment %d: %s",
                                           m_map.m_line_starts.size(), m_segment_in_line + 1, reason));
  }

  // Generators should sort a line's segments by column; sorting here keeps lookups right when they do not.
  void finish_line(std::size_t line_begin) {
    auto begin = m_map.m_segments.begin() + static_cast<std::ptrdiff_t>(line_begin);
    const auto by_column = [](const SourceMap::Segment& left, const SourceMap::Segment& right) {
      return left.generated_column < right.generated_column;
    };
    if (!std::is_sorted(begin, m_map.m_segments.end(), by_column)) {
      // A stable sort keeps segments with equal columns in text order, and lookup then picks the
      // last one written.
      std::stable_sort(begin, m_map.m_segments.end(), by_column);
    }
    m_map.m_line_starts.push_back(static_cast<std::uint32_t>(m_map.m_segments.size()));
  }

  // One base64 VLQ value: five data bits per digit, least significant first, sign in the lowest bit.
  base::Result<std::int64_t> read_vlq() {
    std::uint64_t magnitude = 0;
    int shift = 0;
    while (true) {
      // Reached at the start of a value or after a digit that announced another one, so a
      // separator here means the value is incomplete.
      if (m_position >= m_mappings.size() || m_mappings[m_position] == ',' || m_mappings[m_position] == ';') {
        return failure("a value ends in the middle");
      }
      const char c = m_mappings[m_position++];
      const std::int8_t digit = k_base64_values[static_cast<unsigned char>(c)];
      if (digit == k_not_base64) return failure(base::format_message("%q is not a base64 digit", std::string(1, c)));
      // Shifts 0 to 30 allow seven digits, or 35 bits. An eighth digit would come with shift 35
      // and fails here, which also keeps the shift below the width of the type.
      if (shift > 30) return failure("a value is too large");
      magnitude |= static_cast<std::uint64_t>(digit & 0x1f) << shift;
      shift += 5;
      // Bit 0x20 says that another digit follows.
      if ((digit & 0x20) == 0) break;
    }
    // Drops the sign bit. "C" is digit 2 and gives 1, "D" is 3 and gives -1; "gB" is 32 then 1, so
    // the magnitude is 1 << 5 = 32 and the value 16.
    const auto value = static_cast<std::int64_t>(magnitude >> 1);
    return (magnitude & 1) != 0 ? -value : value;
  }

  SourceMap& m_map;
  std::string_view m_mappings;
  std::size_t m_position = 0;
  // Segments finished in the current line, kept for error messages.
  std::size_t m_segment_in_line = 0;
};

// Stops at the first problem and returns its error, so a caller does not see a half-filled map.
base::Result<SourceMap> SourceMap::parse(std::string_view json) {
  auto parsed = base::parse_json(json);
  if (!parsed) return base::fail(base::Error::wrap(parsed.error(), "invalid source map"));
  const nlohmann::json& document = *parsed;
  if (!document.is_object()) return base::fail("invalid source map: not a JSON object");
  if (document.contains("sections"))
    return base::fail("invalid source map: index maps with \"sections\" are not supported");

  const auto version = document.find("version");
  if (version == document.end()) return base::fail("invalid source map: missing \"version\"");
  // The type is tested before the value is read, so a text "3" or a fraction is reported as
  // unsupported rather than converted.
  if (!version->is_number_integer() || version->get<std::int64_t>() != 3) {
    return base::fail(
        base::format_message("invalid source map: unsupported version %s; only 3 is supported", version->dump()));
  }

  std::string root;
  if (const auto found = document.find("sourceRoot"); found != document.end() && !found->is_null()) {
    if (!found->is_string()) return base::fail("invalid source map: \"sourceRoot\" is not text");
    root = found->get<std::string>();
  }

  SourceMap map;
  auto sources = read_text_array(document, "sources", true);
  if (!sources) return std::unexpected(sources.error());
  map.m_sources.reserve(sources->size());
  // A null source becomes an empty text and keeps its index; a root, if there is one, is still put
  // in front.
  for (const auto& source : *sources) map.m_sources.push_back(join_source_root(root, source.value_or("")));

  auto names = read_text_array(document, "names", false);
  if (!names) return std::unexpected(names.error());
  map.m_names.reserve(names->size());
  for (auto& name : *names) map.m_names.push_back(std::move(name).value_or(""));

  auto contents = read_text_array(document, "sourcesContent", false);
  if (!contents) return std::unexpected(contents.error());
  // The list may be shorter than the sources, or empty; source_content checks the index for that
  // reason.
  map.m_sources_content = std::move(*contents);

  const auto mappings = document.find("mappings");
  if (mappings == document.end()) return base::fail("invalid source map: missing \"mappings\"");
  if (!mappings->is_string()) return base::fail("invalid source map: \"mappings\" is not text");
  // Refers to the text inside the parsed document without copying it; the document lives until
  // parse returns.
  SourceMapDecoder decoder(map, mappings->get_ref<const std::string&>());
  if (auto decoded = decoder.decode(); !decoded) return std::unexpected(decoded.error());
  return map;
}

std::optional<OriginalPosition> SourceMap::lookup(int generated_line, int generated_column) const {
  if (generated_line < 1 || generated_column < 1) return std::nullopt;
  const auto line_index = static_cast<std::size_t>(generated_line - 1);
  // The line's end offset is needed as well, so line_index + 1 must be a valid entry. Lines past
  // the end of the map give nothing.
  if (line_index + 1 >= m_line_starts.size()) return std::nullopt;
  const auto begin = m_segments.begin() + m_line_starts[line_index];
  const auto end = m_segments.begin() + m_line_starts[line_index + 1];
  const std::int32_t column = generated_column - 1;
  // The first segment that starts after the column; the one before it covers the column.
  const auto after = std::upper_bound(
      begin, end, column, [](std::int32_t value, const Segment& segment) { return value < segment.generated_column; });
  // Covers a line without segments as well as a column before the first one.
  if (after == begin) return std::nullopt;
  // With segments at columns 0, 8 and 20, generated column 10 becomes 9 here; the search stops at
  // 20 and the segment at 8 is used.
  const Segment& segment = *(after - 1);
  // A one-field segment marks generated code that has no source. It hides the segment before it
  // instead of passing the position on to it.
  if (segment.source_index < 0) return std::nullopt;
  OriginalPosition position;
  position.source = m_sources[static_cast<std::size_t>(segment.source_index)];
  position.line = segment.original_line + 1;
  position.column = segment.original_column + 1;
  if (segment.name_index >= 0) position.name = m_names[static_cast<std::size_t>(segment.name_index)];
  return position;
}

std::optional<std::string_view> SourceMap::source_content(std::size_t source_index) const {
  if (source_index >= m_sources_content.size() || !m_sources_content[source_index]) return std::nullopt;
  // The view points into this map's own text and is valid only while the map lives and is not
  // changed.
  return std::string_view(*m_sources_content[source_index]);
}

std::optional<SourceMappingUrlComment> find_source_mapping_url(std::string_view text) {
  const std::size_t start = text.rfind(k_source_mapping_url_marker);
  if (start == std::string_view::npos) return std::nullopt;
  SourceMappingUrlComment comment;
  comment.comment_start = start;
  const std::size_t url_start = start + k_source_mapping_url_marker.size();
  // find gives npos when no line break follows; the minimum turns that into the end of the text.
  comment.comment_end = std::min(text.find('\n', url_start), text.size());
  std::string_view url = text.substr(url_start, comment.comment_end - url_start);
  while (!url.empty() && (url.back() == '\r' || url.back() == ' ' || url.back() == '\t')) url.remove_suffix(1);
  comment.url = url;
  return comment;
}

namespace {

constexpr std::string_view k_inline_map_prefix = "data:application/json";

// The base64 payload of an inline map address, or nothing when the address is not one.
std::optional<std::string_view> inline_map_payload(std::string_view url) {
  if (!url.starts_with(k_inline_map_prefix)) return std::nullopt;
  std::string_view rest = url.substr(k_inline_map_prefix.size());
  // For ";charset=utf-8;base64,e30=" the part before the first comma is the parameters and "e30="
  // is the payload, which decodes to "{}".
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view parameters = rest.substr(0, comma);
  // Parameters such as ";charset=utf-8" may come first; ";base64" must be the last one.
  if (!parameters.starts_with(';') || !parameters.ends_with(";base64")) return std::nullopt;
  return rest.substr(comma + 1);
}

}  // namespace

bool is_inline_source_map_url(std::string_view url) { return inline_map_payload(url).has_value(); }

base::Result<std::string> decode_inline_source_map(std::string_view url) {
  const auto payload = inline_map_payload(url);
  if (!payload) return base::fail("not an inline base64 JSON source map address");
  auto decoded = decode_base64(*payload);
  if (!decoded) return base::fail(base::Error::wrap(decoded.error(), "invalid inline source map"));
  return decoded;
}

// Text after the comment is kept as well. A broken payload in an inline address is an error, not a
// reason to return the text unchanged.
base::Result<CodeAndSourceMap> split_inline_source_map(std::string_view text) {
  const auto comment = find_source_mapping_url(text);
  if (!comment || !is_inline_source_map_url(comment->url)) return CodeAndSourceMap{std::string(text), {}};
  auto map = decode_inline_source_map(comment->url);
  if (!map) return std::unexpected(map.error());
  // A comment on its own line goes together with its line break, leaving no blank line. After code
  // on the same line the break stays, or the next line would be joined to that code.
  const bool alone_on_line = comment->comment_start == 0 || text[comment->comment_start - 1] == '\n';
  std::size_t removed_end = comment->comment_end;
  // comment_end is at a '\n' whenever it is inside the text, so this step cannot pass the end.
  if (alone_on_line && removed_end < text.size()) ++removed_end;  // the line's '\n'
  CodeAndSourceMap split;
  split.code.reserve(text.size() - (removed_end - comment->comment_start));
  split.code.append(text.substr(0, comment->comment_start));
  split.code.append(text.substr(removed_end));
  split.source_map = std::move(*map);
  return split;
}

base::Result<std::string> shift_source_map_by_one_line(std::string_view source_map_json) {
  auto parsed = base::parse_ordered_json(source_map_json);
  if (!parsed) return base::fail(base::Error::wrap(parsed.error(), "invalid source map"));
  if (!parsed->is_object()) return base::fail("invalid source map: not a JSON object");
  const auto mappings = parsed->find("mappings");
  if (mappings == parsed->end()) return std::string(source_map_json);
  if (!mappings->is_string()) return base::fail("missing \"mappings\" in sourcemap");
  *mappings = ";" + mappings->get<std::string>();
  return base::dump_json(*parsed);
}

std::string encode_base64(std::string_view bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    // Bytes go through unsigned char, since a negative char would be sign-extended and set the
    // bits of its neighbours.
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8 |
                                static_cast<unsigned char>(bytes[index + 2]);
    text += k_base64_alphabet[(group >> 18) & 0x3f];
    text += k_base64_alphabet[(group >> 12) & 0x3f];
    text += k_base64_alphabet[(group >> 6) & 0x3f];
    text += k_base64_alphabet[group & 0x3f];
  }
  const std::size_t left = bytes.size() - index;
  // One byte left gives two digits and "==", two bytes give three digits and "=". "M" (0x4d)
  // becomes "TQ==".
  if (left > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16;
    if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
    text += k_base64_alphabet[(group >> 18) & 0x3f];
    text += k_base64_alphabet[(group >> 12) & 0x3f];
    text += left == 2 ? k_base64_alphabet[(group >> 6) & 0x3f] : '=';
    text += '=';
  }
  return text;
}

base::Result<std::string> decode_base64(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && text.ends_with('=')) {
    text.remove_suffix(1);
    ++padding;
  }
  // One digit beyond full groups has 6 bits, too few for a byte. Padding may be missing but not
  // partial: "TQ" and "TQ==" pass, "TQ=" fails.
  if (text.size() % 4 == 1 || (padding > 0 && (text.size() + padding) % 4 != 0)) {
    return base::fail("invalid base64: wrong length");
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const std::int8_t value = k_base64_values[static_cast<unsigned char>(text[index])];
    if (value == k_not_base64) {
      return base::fail(
          base::format_message("invalid base64: unexpected %q at offset %d", std::string(1, text[index]), index));
    }
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // For "TQ" the count reaches 12, the top 8 bits give "M" and 4 bits remain. Bits left over at
    // the end are dropped. Old bits may be shifted out of group, as only the newest ones are read.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xff);
    }
  }
  return bytes;
}

}  // namespace vexa::js

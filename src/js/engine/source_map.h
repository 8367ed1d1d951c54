#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::js {

// Where a generated position came from. Lines and columns count from 1, as in stack traces.
struct OriginalPosition {
  std::string source;
  int line = 0;
  int column = 0;
  // Empty when the mapping names no identifier.
  std::string name;
};

// A decoded source map (version 3). The mappings are decoded once, so that a lookup is a binary
// search within one generated line.
class SourceMap {
 public:
  // Fails with a message that says what is wrong: not JSON, wrong version, a bad "mappings" text
  // (with the generated line and segment where decoding stopped), indexes out of range.
  static base::Result<SourceMap> parse(std::string_view json);

  // Lines and columns count from 1 (as V8's stack traces give them), both in and out. Finds the
  // last segment of the line that starts at or before the column; nothing when the column lies
  // before the line's first segment or that segment maps to no source.
  std::optional<OriginalPosition> lookup(int generated_line, int generated_column) const;

  // The "sources" entries, each with "sourceRoot" put in front (unless it is already a full URL).
  const std::vector<std::string>& sources() const { return m_sources; }
  const std::vector<std::string>& names() const { return m_names; }
  // The embedded text of a source, when "sourcesContent" holds one for it.
  std::optional<std::string_view> source_content(std::size_t source_index) const;

 private:
  // Fields are the decoded absolute values; source_index -1 marks a segment without a source.
  struct Segment {
    std::int32_t generated_column = 0;
    std::int32_t source_index = -1;
    std::int32_t original_line = 0;
    std::int32_t original_column = 0;
    std::int32_t name_index = -1;
  };

  std::vector<Segment> m_segments;
  // m_segments[m_line_starts[n] .. m_line_starts[n + 1]) are the segments of generated line n (0-based).
  std::vector<std::uint32_t> m_line_starts;
  std::vector<std::string> m_sources;
  std::vector<std::string> m_names;
  std::vector<std::optional<std::string>> m_sources_content;

  friend class SourceMapDecoder;
};

// The comment that names a script's source map.
inline constexpr std::string_view k_source_mapping_url_marker = "//# sourceMappingURL=";

struct SourceMappingUrlComment {
  // Offset of the comment's "//#" in the text.
  std::size_t comment_start = 0;
  // Offset just past the comment: its line's '\n', or the end of the text.
  std::size_t comment_end = 0;
  // The address after the marker, without trailing blanks or '\r'; a view into the searched text.
  std::string_view url;
};

// The last "//# sourceMappingURL=" comment of a text, wherever it stands; nothing when there is none.
std::optional<SourceMappingUrlComment> find_source_mapping_url(std::string_view text);

// Whether an address is a base64 inline JSON map: "data:application/json;base64,..." or with
// parameters such as ";charset=utf-8" before ";base64,".
bool is_inline_source_map_url(std::string_view url);
// The JSON bytes of an inline map address; fails when the address is not one or its base64 is broken.
base::Result<std::string> decode_inline_source_map(std::string_view url);

struct CodeAndSourceMap {
  std::string code;
  // The decoded JSON of the inline map; empty when the text had none.
  std::string source_map;
};

// Takes a trailing inline map comment out of a text: the code keeps everything before the
// comment's line start (the comment line itself is dropped), the map is decoded. A text whose last
// mapping comment is not an inline map comes back whole, with no map.
base::Result<CodeAndSourceMap> split_inline_source_map(std::string_view text);

// Makes a map fit code that moved down by one line: ";" goes in front of "mappings". A map without
// "mappings" comes back unchanged; a "mappings" that is not text fails with
// "missing \"mappings\" in sourcemap".
base::Result<std::string> shift_source_map_by_one_line(std::string_view source_map_json);

// Standard base64 with padding, for rewriting inline maps.
std::string encode_base64(std::string_view bytes);
// Standard alphabet; the padding may be left out. Fails on any other character.
base::Result<std::string> decode_base64(std::string_view text);

}  // namespace vexa::js

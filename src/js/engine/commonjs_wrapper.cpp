/*
 * Builds the text of a function expression around a CommonJS source and keeps an inline source map
 * in step with the lines it moves. The search for a source-map comment comes first, because its
 * result decides both the layout and whether a map is rewritten. A map that cannot be rewritten
 * costs a warning, never the wrapping.
 */
#include "js/engine/commonjs_wrapper.h"

#include "base/error.h"
#include "base/message_format.h"
#include "js/engine/source_map.h"

namespace vexa::js {
namespace {

// The source with its inline map (if the comment holds one) shifted down by one line.
base::Result<std::string> shift_inline_source_map(std::string_view source_text,
                                                  const SourceMappingUrlComment& comment) {
  // An address that is not inline leaves the text unchanged; shifting the map it names is up to
  // the caller, who learns of the move from lines_moved.
  if (!is_inline_source_map_url(comment.url)) return std::string(source_text);
  auto map = decode_inline_source_map(comment.url);
  if (!map) return std::unexpected(map.error());
  auto shifted = shift_source_map_by_one_line(*map);
  if (!shifted) return std::unexpected(shifted.error());
  std::string updated;
  const std::string encoded = encode_base64(*shifted);
  constexpr std::string_view k_inline_lead = "data:application/json;base64,";
  updated.reserve(source_text.size() + encoded.size() - comment.url.size() + k_inline_lead.size());
  updated.append(source_text.substr(0, comment.comment_start));
  updated.append(k_source_mapping_url_marker);
  updated.append(k_inline_lead);
  updated.append(encoded);
  // Whatever followed the address on its line (a '\r', blanks) and the lines after it stay as they were.
  const auto url_end = static_cast<std::size_t>(comment.url.data() - source_text.data()) + comment.url.size();
  // comment.url must be a view into source_text, because its end comes from subtracting pointers:
  // an address of 40 characters at offset 100 ends at 140, where copying resumes.
  updated.append(source_text.substr(url_end));
  return updated;
}

}  // namespace

WrappedSource wrap_commonjs(std::string_view source_text, std::string_view file_name, base::Logger& logger) {
  WrappedSource wrapped;
  std::string body;
  const auto comment = find_source_mapping_url(source_text);
  if (comment) {
    wrapped.lines_moved = true;
    auto updated = shift_inline_source_map(source_text, *comment);
    if (updated) {
      body = std::move(*updated);
    } else {
      wrapped.warning = base::format_message(
          "while parsing %q, couldn't update its inline sourcemap which might lead to some line numbers being off: %s",
          file_name, updated.error());
      logger.warning(wrapped.warning);
      body = std::string(source_text);
    }
  }
  const std::string_view text = comment ? std::string_view(body) : source_text;
  wrapped.text.reserve(k_commonjs_header.size() + 1 + text.size() + k_commonjs_footer.size());
  wrapped.text.append(k_commonjs_header);
  if (wrapped.lines_moved) wrapped.text += '\n';
  wrapped.text.append(text);
  // The footer begins with a line break, so a // comment on the source's last line cannot swallow
  // the closing brackets.
  wrapped.text.append(k_commonjs_footer);
  return wrapped;
}

}  // namespace vexa::js

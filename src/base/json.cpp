#include "base/json.h"

#include "base/message_format.h"

namespace vexa::base {
namespace {

template <typename Json>
std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The library reports "[json.exception.parse_error.101] parse error at line 1, column 8: detail";
// the bracketed tag means nothing to a user, so the text is rebuilt around the position.
std::string parse_error_text(const nlohmann::json::parse_error& error) {
  std::string_view what = error.what();
  if (const std::size_t tag_end = what.find("] "); tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
  constexpr std::string_view k_position_lead = "parse error at ";
  if (what.starts_with(k_position_lead)) {
    what.remove_prefix(k_position_lead.size());
    if (const std::size_t position_end = what.find(": "); position_end != std::string_view::npos) {
      return format_message("invalid JSON at %s (byte %d): %s",
                            {what.substr(0, position_end), error.byte, what.substr(position_end + 2)});
    }
  }
  return format_message("invalid JSON at byte %d: %s", {error.byte, what});
}

template <typename Json>
Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    return fail(parse_error_text(error));
  } catch (const nlohmann::json::exception& error) {
    // Nesting too deep and similar limits are the only other failures of parsing.
    return fail(format_message("invalid JSON: %s", {error.what()}));
  }
}

}  // namespace

std::string dump_json(const nlohmann::json& value, int indent) { return dump(value, indent); }
std::string dump_json(const OrderedJson& value, int indent) { return dump(value, indent); }

Result<nlohmann::json> parse_json(std::string_view text) { return parse<nlohmann::json>(text); }
Result<OrderedJson> parse_ordered_json(std::string_view text) { return parse<OrderedJson>(text); }

}  // namespace vexa::base

/*
 * Finds the first syntax error with an event-driven parse that builds no document, then turns its
 * byte offset into a line and column by rescanning the body. The finder carries the offset and
 * reason from the parser's callback to the message.
 */
#include "js/modules/http/json_syntax_error.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/message_format.h"

namespace vexa::js::modules::http {

std::string json_syntax_error_message(std::string_view body, std::size_t offset, std::string_view detail) {
  offset = std::clamp<std::size_t>(offset, 1, std::max<std::size_t>(body.size(), 1));
  const std::size_t failed = offset - 1;
  std::size_t line = 1;
  std::size_t column = 1;
  if (failed < body.size()) {
    const std::string_view before = body.substr(0, failed);
    line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    if (body[failed] == '\n') {
      ++line;
    } else {
      const std::size_t last_line_feed = before.rfind('\n');
      column = last_line_feed == std::string_view::npos ? failed + 1 : failed - last_line_feed;
    }
  }
  return base::format_message("%s %d, character %d , error: %v", "cannot parse json due to an error at line", line,
                              column, detail);
}

namespace {

// Accepts every event and remembers the first syntax error: the parse then stops without throwing.
struct SyntaxErrorFinder final : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    failed = true;
    offset = position;
    // The library's message names the exception kind first; the script only needs the reason.
    std::string_view text = error.what();
    // Everything through the first ": " is cut; a text without that separator is kept whole.
    if (const std::size_t reason = text.find(": "); reason != std::string_view::npos) text.remove_prefix(reason + 2);
    // The text belongs to the exception, which need not outlive this callback, so it is copied.
    detail = std::string(text);
    return false;
  }

  bool failed = false;
  std::size_t offset = 0;
  std::string detail;
};

}  // namespace

std::string describe_json_syntax_error(std::string_view body) {
  SyntaxErrorFinder finder;
  (void)nlohmann::json::sax_parse(body.begin(), body.end(), &finder);
  // The flag decides, not the parser's discarded result. The parse is strict by default, so extra
  // content after a complete value is an error too.
  if (!finder.failed) return {};
  return json_syntax_error_message(body, finder.offset, finder.detail);
}

}  // namespace vexa::js::modules::http

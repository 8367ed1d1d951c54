/*
 * Runs source text through an esbuild child process and hands back plain JavaScript with its
 * source map. The text goes in on standard input, and the code comes back on standard output with
 * the map embedded, which is then split off. When the process exits with a non-zero status, its
 * standard error is cut into lines and parsed into errors, and the first one becomes the failure
 * message. The parsing helpers pass views into that captured text and copy into strings only what
 * ends up in an error.
 */
#include "js/engine/typescript_stripper.h"

#include <charconv>

#include "base/child_process.h"
#include "base/message_format.h"
#include "js/engine/source_map.h"

namespace vexa::js {
namespace {

// Imports that name only types become bare imports instead of vanishing, so that the side
// effects of the imported module still happen.
constexpr std::string_view k_raw_tsconfig = R"({"compilerOptions":{"importsNotUsedAsValues":"preserve"}})";

// A carriage return is dropped at the end only, which covers lines that end in CR LF.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The whole text must be a non-negative number: "12" gives 12, while "", "12a", "-1" and a value
// too large for int give nullopt.
std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "file:line:col" (the file may hold colons itself, so the numbers are taken from the right).
std::optional<SyntaxErrorPosition> parse_location(std::string_view location) {
  const std::size_t column_colon = location.rfind(':');
  // A colon at index 0 is refused too, because column_colon - 1 below would wrap around and search
  // the whole string again.
  if (column_colon == std::string_view::npos || column_colon == 0) return std::nullopt;
  const std::size_t line_colon = location.rfind(':', column_colon - 1);
  if (line_colon == std::string_view::npos || line_colon == 0) return std::nullopt;
  const auto line = parse_number(location.substr(line_colon + 1, column_colon - line_colon - 1));
  const auto column = parse_number(location.substr(column_colon + 1));
  if (!line || !column) return std::nullopt;
  return SyntaxErrorPosition{std::string(location.substr(0, line_colon)), *line, *column + 1};
}

// The views point into text, so it must outlive them. A final newline adds no empty last line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string error_message(const TranspilerError& error) {
  if (!error.position) return error.text;
  return base::format_message("%s:%d:%d: %s", error.position->file, error.position->line, error.position->column,
                              error.text);
}

}  // namespace

std::vector<TranspilerError> parse_esbuild_errors(std::string_view standard_error) {
  constexpr std::string_view k_framed_marker = "[ERROR] ";
  constexpr std::string_view k_one_line_markers[] = {": ERROR: ", ": error: "};
  std::vector<TranspilerError> errors;
  const std::vector<std::string_view> lines = split_lines(standard_error);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    // The framed form is tried first, and the continue at its end keeps such a line from also
    // being matched as the one-line form.
    if (const std::size_t marker = line.find(k_framed_marker); marker != std::string_view::npos) {
      TranspilerError error{std::string(trim(line.substr(marker + k_framed_marker.size()))), std::nullopt};
      // The location, when there is one, is the next non-blank line: "    file:line:col:".
      std::size_t next = index + 1;
      while (next < lines.size() && trim(lines[next]).empty()) ++next;
      if (next < lines.size()) {
        const std::string_view location = trim(lines[next]);
        // Without the closing colon the line is not taken as a location, and the error keeps its
        // text with no position.
        if (location.ends_with(':')) error.position = parse_location(location.substr(0, location.size() - 1));
      }
      errors.push_back(std::move(error));
      continue;
    }
    for (const std::string_view marker : k_one_line_markers) {
      const std::size_t found = line.find(marker);
      if (found == std::string_view::npos) continue;
      // For "a.ts:3:7: ERROR: Expected", the part before the marker is parsed as the location and
      // the part after it is the text. An unparsable location still yields the error, without a
      // position.
      errors.push_back(
          {std::string(trim(line.substr(found + marker.size()))), parse_location(trim(line.substr(0, found)))});
      break;
    }
  }
  return errors;
}

base::Result<StrippedSource> strip_types(std::string_view source_text, std::string_view file_name,
                                         const TypeStripperOptions& options,
                                         std::optional<SyntaxErrorPosition>* error_position) {
  // Standard input has no file extension, so the loader is named explicitly, and sourcefile
  // supplies the name that the map and errors show.
  const std::vector<std::string> argv = {
      options.esbuild_program,
      "--loader=ts",
      "--sourcemap=inline",
      "--sourcefile=" + std::string(file_name),
      "--target=esnext",
      "--platform=neutral",
      "--charset=utf8",
      "--legal-comments=none",
      "--tsconfig-raw=" + std::string(k_raw_tsconfig),
      // Plain text and errors only, so that standard error is easy to read back.
      "--color=false",
      "--log-level=error",
  };
  base::ChildOptions child_options;
  child_options.timeout = options.timeout;
  auto ran = base::run_child_process(argv, source_text, child_options);
  if (!ran) {
    const std::string context =
        ran.error().is(base::ErrorKind::deadline_exceeded)
            ? base::format_message("stripping TypeScript types from %q", file_name)
            : base::format_message("stripping TypeScript types from %q needs the esbuild program", file_name);
    return base::fail(base::Error::wrap(ran.error(), context));
  }

  if (ran->exit_status != 0) {
    const std::vector<TranspilerError> errors = parse_esbuild_errors(ran->stderr_text);
    if (!errors.empty()) {
      // Written only here, so other failures and success leave the caller's value untouched. It
      // becomes nullopt when the first error has no location.
      if (error_position != nullptr) *error_position = errors.front().position;
      return base::fail(error_message(errors.front()));
    }
    // No line was recognised as an error, so the exit status and the raw standard error are
    // reported instead.
    return base::fail(base::format_message("stripping TypeScript types from %q: %q exited with status %d: %s",
                                           file_name, options.esbuild_program, ran->exit_status,
                                           trim(ran->stderr_text)));
  }

  auto split = split_inline_source_map(ran->stdout_text);
  if (!split) {
    return base::fail(
        base::Error::wrap(split.error(), base::format_message("reading the source map of the stripped %q", file_name)));
  }
  return StrippedSource{std::move(split->code), std::move(split->source_map)};
}

}  // namespace vexa::js

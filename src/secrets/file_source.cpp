/*
 * Builds a secret source from a file in one pass: the configuration gives the file name, the
 * working directory completes it, and the text is parsed into a map that the returned source takes
 * over. The first step that fails ends the work with its error, so no source is made from a partly
 * parsed file.
 */
#include "secrets/file_source.h"

#include <fmt/format.h>

#include <map>
#include <string_view>

#include "base/message_format.h"
#include "secrets/config_items.h"
#include "secrets/map_source.h"

namespace vexa::secrets {

namespace {

constexpr std::size_t k_max_line_bytes = 64 * 1024;

base::Result<std::string> file_name_of(std::string_view configuration) {
  std::string file_name;
  for (std::string_view item : split_config_items(configuration)) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      // An item without "=" is the name itself. A later item replaces an earlier one, so
      // "a,filename=b" yields "b".
      file_name = std::string(item);
      continue;
    }
    if (item.substr(0, equals) != "filename") {
      return base::fail(
          base::format_message("unknown configuration key for file secret source %q", item.substr(0, equals)));
    }
    file_name = std::string(item.substr(equals + 1));
  }
  return file_name;
}

base::Result<std::map<std::string, std::string>> parse_lines(std::string_view text) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // A last line without a newline is still parsed, while a final newline adds no empty line
    // after it.
    start = end == std::string_view::npos ? text.size() : end + 1;
    // Drops the carriage return of CRLF files, which would otherwise become part of the value.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > k_max_line_bytes) {
      return base::fail(base::format_message("a line is longer than %d bytes", k_max_line_bytes));
    }
    const std::size_t equals = line.find('=');
    // This also rejects blank lines, and one bad line fails the whole file.
    if (equals == std::string_view::npos) return base::fail(base::format_message("parsing %q, needs =", line));
    // Only the first "=" separates, so "k=a=b" stores "a=b" under "k"; a repeated key keeps its
    // last value.
    values[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  return values;
}

std::string absolute_path(const SourceParams& params, const std::string& file_name) {
  if (file_name.starts_with('/') || params.working_directory.empty()) return file_name;
  std::string path = params.working_directory;
  if (!path.ends_with('/')) path += '/';
  return path + file_name;
}

}  // namespace

base::Result<std::shared_ptr<Source>> make_file_source(const SourceParams& params) {
  auto file_name = file_name_of(params.config_argument);
  if (!file_name) return base::fail(std::move(file_name.error()));
  const std::string path = absolute_path(params, *file_name);
  if (!params.file_system) return base::fail("no file system to read the secrets file from");
  auto text = params.file_system->read_file(path);
  if (!text) return base::fail(std::move(text.error()));
  // The mask covers the group and other bits: 0644 leaves 044 and warns, 0600 leaves 0 and does
  // not. The check only warns, and it is skipped when the mode cannot be had.
  if (params.file_permissions && params.logger) {
    // Other users reading the file read every secret in it.
    if (auto mode = params.file_permissions(path); mode && (*mode & 077U) != 0) {
      params.logger->warning(
          base::format_message("The secrets file %q can be read by other users; make it readable by its owner only "
                               "(chmod 600)",
                               *file_name),
          {{"mode", fmt::format("{:04o}", *mode & 07777U)}});
    }
  }
  auto values = parse_lines(*text);
  if (!values) return base::fail(std::move(values.error()));
  return std::make_shared<MapSource>(base::format_message("file source from %s", *file_name), std::move(*values));
}

}  // namespace vexa::secrets

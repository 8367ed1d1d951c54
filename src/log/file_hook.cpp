/*
 * Queues formatted log lines and appends them to a file from a separate task. fire() formats and
 * queues; listen() takes the lines out and passes them to write_line(), which gathers them in a
 * buffer that flush() appends to the file. Once the hook is built, only the listening task touches
 * the buffer, so it has no lock. file_hook_from_config_line() checks the settings and the path
 * before it builds the hook.
 */
#include "log/file_hook.h"

#include "base/message_format.h"
#include "log/config_line.h"

namespace vexa::log {

namespace {

constexpr std::size_t k_buffer_size = 4096;

}  // namespace

FileHook::FileHook(std::shared_ptr<base::FileSystem> file_system, std::shared_ptr<base::Logger> fallback_logger,
                   EntryFormatter formatter, std::string path, LogLevel least_severe)
    : m_file_system(std::move(file_system)),
      m_fallback_logger(std::move(fallback_logger)),
      m_formatter(std::move(formatter)),
      m_path(std::move(path)),
      m_least_severe(least_severe) {
  m_buffer.reserve(k_buffer_size);
}

void FileHook::fire(LogEntry& entry, std::string&, LogFields&) {
  // Formatted here, on the logging task, so the queued line is final; a full queue makes it wait.
  m_lines.send(m_formatter(entry));
}

void FileHook::listen(const base::Context& context) {
  while (auto line = m_lines.receive(context)) write_line(*line);
  while (auto line = m_lines.try_receive()) write_line(*line);
  // The last lines may sit in the buffer without having filled it; without this flush they would
  // not reach the file.
  flush();
}

void FileHook::write_line(const std::string& line) {
  // Flushing first keeps the lines in order and the buffer within its reserve: with 4090 bytes
  // held, a 10-byte line would make 4100, so the 4090 go out first.
  if (m_buffer.size() + line.size() > k_buffer_size) flush();
  // A line this large would fill the buffer alone, so it goes straight to the file; anything held
  // before it was flushed above.
  if (line.size() >= k_buffer_size) {
    if (auto written = m_file_system->append_file(m_path, line, base::FilePermissions::owner_only); !written) {
      m_fallback_logger->error(base::format_message("failed to write a log message to a logfile: %w", written.error()));
    }
    return;
  }
  m_buffer += line;
}

void FileHook::flush() {
  if (m_buffer.empty()) return;
  if (auto written = m_file_system->append_file(m_path, m_buffer, base::FilePermissions::owner_only); !written) {
    m_fallback_logger->error(base::format_message("failed to flush buffer: %w", written.error()));
  }
  // Cleared after a failed append too: the failure is logged and the lines are not retried, so the
  // buffer cannot grow.
  m_buffer.clear();
}

base::Result<std::shared_ptr<FileHook>> file_hook_from_config_line(std::shared_ptr<base::FileSystem> file_system,
                                                                   const WorkingDirectory& working_directory,
                                                                   std::shared_ptr<base::Logger> fallback_logger,
                                                                   EntryFormatter formatter, std::string_view line) {
  // The text before the first "=" must be `file`, so `level=info,file=/a` is refused even though
  // both keys are known.
  if (line.substr(0, line.find('=')) != "file") {
    return base::fail(base::format_message(
        "logfile configuration should be in the form `file=path-to-local-file` but is `%s`", line));
  }
  auto tokens = parse_config_line(line);
  if (!tokens) {
    return base::fail(base::format_message("error while parsing logfile configuration %w", tokens.error()));
  }
  std::string path;
  LogLevel least_severe = LogLevel::trace;
  for (const auto& token : *tokens) {
    if (token.key == "file") {
      // Reached by `file=[]` or `file=,level=info`; a bare `file=` already fails in
      // parse_config_line().
      if (token.value.empty()) return base::fail("filepath must not be empty");
      path = token.value;
    } else if (token.key == "level") {
      auto level = parse_log_level(token.value);
      if (!level) return base::fail(base::format_message("unknown log level %s", token.value));
      least_severe = *level;
    } else {
      return base::fail(base::format_message("unknown logfile config key %s", token.key));
    }
  }
  if (!path.starts_with('/')) {
    auto directory =
        working_directory ? working_directory() : base::Result<std::string>(base::fail("no working directory"));
    if (!directory) {
      return base::fail(
          base::format_message("'%s' is a relative path but could not determine CWD: %w", path, directory.error()));
    }
    path = *directory + "/" + path;
  }
  path = base::clean_path(path);

  // For `/run.log` the last slash is at 0, and the minimum of 1 gives `/` instead of an empty
  // name; `/var/run.log` gives `/var`.
  const std::string directory = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  auto info = file_system->stat(directory);
  if (!info || !info->is_directory) {
    return base::fail(base::format_message("provided directory '%s' does not exist", directory));
  }
  // Creates the file now, so a path that cannot be written fails before the test starts.
  if (auto created = file_system->append_file(path, "", base::FilePermissions::owner_only); !created) {
    return base::fail(base::format_message("failed to open logfile %s: %w", path, created.error()));
  }
  return std::make_shared<FileHook>(std::move(file_system), std::move(fallback_logger), std::move(formatter), path,
                                    least_severe);
}

}  // namespace vexa::log

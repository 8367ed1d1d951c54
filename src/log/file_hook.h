#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/error.h"
#include "base/file_system.h"
#include "log/async_hook.h"

namespace vexa::log {

using EntryFormatter = std::function<std::string(const LogEntry&)>;
using WorkingDirectory = std::function<base::Result<std::string>()>;

// Appends formatted entries to a local file through a bounded queue and a 4096-byte buffer.
class FileHook final : public AsyncHook {
 public:
  FileHook(std::shared_ptr<base::FileSystem> file_system, std::shared_ptr<base::Logger> fallback_logger,
           EntryFormatter formatter, std::string path, LogLevel least_severe);

  const std::string& path() const { return m_path; }
  bool fires_at(LogLevel level) const override { return level >= m_least_severe; }
  void fire(LogEntry& entry, std::string& message, LogFields& fields) override;
  void listen(const base::Context& context) override;

 private:
  void write_line(const std::string& line);
  void flush();

  std::shared_ptr<base::FileSystem> m_file_system;
  std::shared_ptr<base::Logger> m_fallback_logger;
  EntryFormatter m_formatter;
  base::Channel<std::string> m_lines{100};
  std::string m_path;
  std::string m_buffer;
  LogLevel m_least_severe;
};

// Builds the hook from "file=path[,level=name]": a relative path joins the working directory,
// the directory must exist, and the file is created (owner-only) when missing.
base::Result<std::shared_ptr<FileHook>> file_hook_from_config_line(std::shared_ptr<base::FileSystem> file_system,
                                                                   const WorkingDirectory& working_directory,
                                                                   std::shared_ptr<base::Logger> fallback_logger,
                                                                   EntryFormatter formatter, std::string_view line);

}  // namespace vexa::log

#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "base/logger.h"
#include "config/option_flags.h"
#include "config/runtime_options.h"

namespace vexa::config::testing {

// Keeps every log line so a test can look for warnings.
class RecordingLogger final : public base::Logger {
 public:
  bool enabled(base::LogLevel) const override { return true; }
  void log(base::LogLevel level, std::string_view message, const base::LogFields&) override {
    lines.emplace_back(level, std::string(message));
  }
  bool contains(std::string_view text) const {
    for (const auto& [level, message] : lines) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::pair<base::LogLevel, std::string>> lines;
};

// The command line of `run`, parsed by the real flag sets.
struct ParsedCommandLine {
  CLI::App app;
  OptionFlags option_flags;
  ConfigFlags config_flags;
  RuntimeOptionFlags runtime_flags{RuntimeOptionFlags::SystemEnvironment::included};
  std::string parse_error;

  explicit ParsedCommandLine(std::vector<std::string> arguments) {
    option_flags.add_to(app);
    runtime_flags.add_to(app);
    config_flags.add_to(app);
    app.allow_extras();
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
      app.parse(reversed);
    } catch (const CLI::ParseError& error) {
      parse_error = error.what();
    }
  }
};

}  // namespace vexa::config::testing

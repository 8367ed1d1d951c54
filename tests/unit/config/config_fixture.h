/*
 * Runs an argument list through a CLI11 app holding the real flag sets, so that tests can read
 * typed options from the flag members afterwards; a parse failure is kept as text instead of
 * thrown.
 */
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "config/option_flags.h"
#include "config/runtime_options.h"

namespace vexa::config::testing {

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
    // CLI11's vector overload of parse expects the arguments last first, so {"-u", "10"} goes in
    // as {"10", "-u"}.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
      app.parse(reversed);
    } catch (const CLI::ParseError& error) {
      parse_error = error.what();
    }
  }
};

}  // namespace vexa::config::testing

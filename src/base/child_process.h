#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace vexa::base {

struct ChildOptions {
  // The child is killed when it has not finished by then, and the run fails.
  std::optional<Duration> timeout;
  // Set in the child on top of this process's environment, replacing variables of the same name.
  std::map<std::string, std::string> extra_environment;
};

struct ChildResult {
  // The exit code, or 128 plus the signal number when a signal ended the child (as shells report it).
  int exit_status = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs a program with an argument vector, never through a shell: argv[0] is looked up on this
// process's PATH unless it contains a "/". The child gets only the standard streams, no other
// descriptors. stdin_text is written to its standard input, which is then closed;
// both outputs are collected whole. A program that cannot start fails with
// "could not start \"NAME\": reason"; a timeout fails with ErrorKind::deadline_exceeded.
Result<ChildResult> run_child_process(const std::vector<std::string>& argv, std::string_view stdin_text,
                                      const ChildOptions& options = {});

}  // namespace vexa::base

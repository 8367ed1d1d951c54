/*
 * Builds a GlobalState for one test from an argument list and an environment, with both console
 * streams sent to temporary files. The constructor calls make_global_state first and then replaces
 * the writers, logger settings and exit function it set up. Tests run code on `state` and
 * afterwards read the captured text or exit_code.
 */
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/global_state.h"

namespace vexa::cli::testing {

// A GlobalState over captured output: standard output and error go to temporary files that the
// test reads back, the exit function only records its code, and the environment is the test's.
class CapturedState {
 public:
  explicit CapturedState(std::vector<std::string> arguments, Environment environment = {}) {
    std::vector<std::string> args = std::move(arguments);
    args.insert(args.begin(), "vexa");
    std::vector<char*> argv;
    // Pointers are taken only after "vexa" is inserted, since growing the vector could move the
    // strings they point into.
    for (auto& arg : args) argv.push_back(arg.data());
    std::vector<std::string> entries;
    for (auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> environ_entries;
    for (auto& entry : entries) environ_entries.push_back(entry.data());
    environ_entries.push_back(nullptr);
    state = make_global_state(static_cast<int>(argv.size()), argv.data(), environ_entries.data());
    state->binary_name = "vexa";

    m_stdout_file = std::tmpfile();
    m_stderr_file = std::tmpfile();
    state->stdout_writer = std::make_shared<log::ConsoleWriter>(fileno(m_stdout_file), state->output_mutex, false);
    state->stderr_writer = std::make_shared<log::ConsoleWriter>(fileno(m_stderr_file), state->output_mutex, false);
    state->logger->set_writer(state->stderr_writer);
    state->logger->set_format(log::LogFormat::text, false);
    state->fallback_logger->set_writer(state->stderr_writer);
    // The callback holds `this`, so the object must stay at its address while `state` can still
    // call it.
    state->os_exit = [this](int code) { exit_code = code; };
  }
  ~CapturedState() {
    std::fclose(m_stdout_file);
    std::fclose(m_stderr_file);
  }

  std::string stdout_text() const { return read_all(m_stdout_file); }
  std::string stderr_text() const { return read_all(m_stderr_file); }

  std::unique_ptr<GlobalState> state;
  // Stays 1000, outside the 0 to 255 range of process statuses, until os_exit is called.
  int exit_code = 1000;

 private:
  static std::string read_all(FILE* file) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
      // Reading at an explicit offset leaves the file position alone, so repeated reads return the
      // whole text and later writes still append.
      ssize_t count = ::pread(fileno(file), buffer, sizeof buffer, offset);
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
      offset += count;
    }
    return text;
  }

  FILE* m_stdout_file;
  FILE* m_stderr_file;
};

}  // namespace vexa::cli::testing

#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexa::e2e {

// A scratch directory removed at the end of the test.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  // Writes a file below the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path m_path;
};

struct Finished {
  int exit_status = -1;
  std::string stdout_text;
  std::string stderr_text;
};

// The vexa binary running in the background with its outputs going to files, so that a test can
// talk to it or signal it meanwhile. Killed at destruction if still running.
class RunningVexa {
 public:
  RunningVexa(const std::vector<std::string>& arguments, const std::filesystem::path& working_directory,
              const std::map<std::string, std::string>& environment = {});
  ~RunningVexa();
  RunningVexa(const RunningVexa&) = delete;
  RunningVexa& operator=(const RunningVexa&) = delete;

  void send_signal(int signal) const;
  bool has_exited();
  // Waits for the end, killing the process when the limit passes (the exit status is then -1).
  Finished wait(std::chrono::seconds limit = std::chrono::seconds(60));
  // What standard output holds so far.
  std::string stdout_so_far() const;

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::filesystem::path m_stdout_path;
  std::filesystem::path m_stderr_path;
};

// Runs vexa to its end in the given directory.
Finished run_vexa(const std::vector<std::string>& arguments, const std::filesystem::path& working_directory,
                  const std::map<std::string, std::string>& environment = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One request with the curl program; nullopt when no answer came (nothing listening yet).
std::optional<HttpAnswer> http_request(const std::string& method, const std::string& url, const std::string& body = "");

// Asks GET url until it answers or the limit passes.
std::optional<HttpAnswer> wait_for_answer(const std::string& url,
                                          std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace vexa::e2e

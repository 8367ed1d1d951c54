/*
 * Starts a child server from a script written to a temporary folder, learns its port from the
 * first line of its output and tears everything down again. A throwing constructor skips the
 * destructor, so the failure branches after the folder exists call stop() before they throw.
 * stop() copes with a half-finished start because the input, the process id and the folder each
 * have an unset value that it checks.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace vexa::test_support {

namespace fs = std::filesystem;

namespace {

// The first line the server writes, waiting at most until `deadline`; empty when none came.
std::string first_line(int descriptor, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char byte = 0;
  while (true) {
    // The time left is worked out anew for each byte, so a server that trickles output cannot
    // extend the wait. A timeout, an error or the end of output before a newline drops the partial
    // line.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd ready{descriptor, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
    if (::read(descriptor, &byte, 1) != 1) return {};
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

}  // namespace

ServerProcess::ServerProcess(ServerProcessSettings settings) {
  char pattern[] = "/tmp/vexa-server-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder for " + settings.name);
  m_directory = pattern;
  std::ofstream(m_directory / settings.script_name) << settings.script;
  for (const auto& [file_name, content] : settings.files) std::ofstream(m_directory / file_name) << content;

  int output[2];
  int input[2];
  // Close-on-exec keeps the original pipe ends out of the child, which gets the dup2 copies
  // instead. Otherwise the server would inherit the write end of its own input and never see it
  // close.
  if (::pipe2(output, O_CLOEXEC) != 0) {
    stop();
    throw std::runtime_error("no pipe for " + settings.name);
  }
  if (::pipe2(input, O_CLOEXEC) != 0) {
    ::close(output[0]);
    ::close(output[1]);
    stop();
    throw std::runtime_error("no pipe for " + settings.name);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  std::vector<std::string> words = {settings.program, (m_directory / settings.script_name).string(),
                                    m_directory.string()};
  words.insert(words.end(), settings.arguments.begin(), settings.arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must be complete before this loop and stay
  // unchanged until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&m_pid, settings.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  ::close(input[0]);
  m_input = input[1];
  if (spawned != 0) {
    ::close(output[0]);
    // A failed spawn leaves m_pid unspecified, and stop() would signal any positive value.
    m_pid = 0;
    stop();
    throw std::runtime_error(settings.name + " did not start");
  }
  const std::string line = first_line(output[0], std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ::close(output[0]);
  try {
    m_port = static_cast<std::uint16_t>(std::stoul(line));
  } catch (const std::exception&) {
    m_port = 0;
  }
  if (m_port == 0) {
    stop();
    throw std::runtime_error(settings.name + " named no port (it wrote '" + line + "')");
  }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
  if (m_input >= 0) {
    ::close(m_input);
    m_input = -1;
  }
  // waitpid reaps the child so that no zombie remains, and resetting the id keeps a second call
  // from signalling a process that has since reused it.
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }
  if (!m_directory.empty()) {
    std::error_code ignored;
    fs::remove_all(m_directory, ignored);
    m_directory.clear();
  }
}

bool program_accepts(const std::string& program, const std::string& code) {
  if (!fs::exists(program)) return false;
  const pid_t child = ::fork();
  // The child discards its error output, so a failed import does not clutter the test log. If
  // execl returns, the child leaves with 127, which counts as not accepted.
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execl(program.c_str(), program.c_str(), "-c", code.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vexa::test_support

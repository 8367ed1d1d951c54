/*
 * Starts a program as a child process, waits until the caller's probe accepts it, and ends it
 * again. The constructor forks, then polls both the child and the probe. The failure path and the
 * destructor share stop, which ends the child and reaps it.
 */
#include "support/daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace vexa::test_support {

namespace {

// waitpid gives 0 while the child runs; its pid on exit, given once, and -1 after that both count
// as not running.
bool is_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

DaemonProcess::DaemonProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log_path,
                             const std::function<bool()>& is_ready) {
  // Built before the fork: in a process with several threads the child may make only
  // async-signal-safe calls until execv, so it must not allocate.
  std::vector<char*> argv;
  std::vector<std::string> words = arguments;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string log_text_path = log_path.string();
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log = ::open(log_text_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!is_running(m_pid)) break;
    // A probe that throws runtime_error counts as not ready yet and is tried again.
    try {
      if (is_ready()) return;
    } catch (const std::runtime_error&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::ifstream log(log_path);
  const std::string log_text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The destructor does not run when the constructor throws, so the child is ended here.
  stop();
  throw std::runtime_error(arguments.front() + " did not start: " + log_text.substr(0, 2000));
}

DaemonProcess::~DaemonProcess() { stop(); }

void DaemonProcess::stop() {
  // A pid of 0 would make kill signal the test's whole process group.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (is_running(m_pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (is_running(m_pid)) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  m_pid = 0;
}

std::string percent_encode_value(const std::string& text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char character : text) {
    if (std::isalnum(character) || character == '-' || character == '_' || character == '.') {
      out.push_back(static_cast<char>(character));
    } else {
      out.push_back('%');
      // High half first: a slash, 0x2F, becomes %2F.
      out.push_back(k_hex[character >> 4]);
      out.push_back(k_hex[character & 0x0f]);
    }
  }
  return out;
}

}  // namespace vexa::test_support

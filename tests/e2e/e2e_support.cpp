/*
 * Starts the vexa binary as a child process and collects its exit status and output, with helpers
 * beside it for scratch directories, a free port and HTTP requests through curl. Constructing a
 * RunningVexa forks the child and points its output at two temporary files. Checking for its exit
 * also reaps it and keeps the status, which waiting and destruction both rely on so that the
 * process is reaped once. The output files are read back by path, during the run or after it, and
 * are deleted with the object.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/child_process.h"

namespace vexa::e2e {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// How often a waiting test looks again; only bounds the latency of noticing, never asserted.
constexpr std::chrono::milliseconds k_poll_interval{50};

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  std::random_device random;
  m_path = std::filesystem::temp_directory_path() / ("vexa-e2e-" + std::to_string(random()));
  std::filesystem::create_directories(m_path);
}

TemporaryDirectory::~TemporaryDirectory() {
  // Taking the error code keeps a filesystem error from throwing out of the destructor, which
  // would end the whole test program.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& content) const {
  const auto path = m_path / name;
  // A name may hold directories, as in "lib/reader.js"; the stream below would not create them
  // itself.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

RunningVexa::RunningVexa(const std::vector<std::string>& arguments, const std::filesystem::path& working_directory,
                         const std::map<std::string, std::string>& environment) {
  static int counter = 0;
  // The process id separates test programs running side by side, and the counter separates the
  // runs within one program.
  const std::string stem = "vexa-output-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  m_stdout_path = std::filesystem::temp_directory_path() / (stem + ".out");
  m_stderr_path = std::filesystem::temp_directory_path() / (stem + ".err");
  std::vector<std::string> argv{VEXA_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    // Standard input is empty, so a read sees end of file at once. The output files are opened
    // before the change of directory, so their paths mean the same here as in the parent.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(m_stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(m_stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // _exit skips the exit handlers and stdio buffers copied from the parent. The test sees 126
    // for a directory that cannot be entered and 127 for a binary that cannot be executed.
    if (::chdir(working_directory.c_str()) != 0) ::_exit(126);
    // Set after the fork, so the test program's own environment stays as it was; the final 1
    // replaces inherited values.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> raw;
    for (auto& argument : argv) raw.push_back(argument.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
}

RunningVexa::~RunningVexa() {
  // Once the child is reaped its process id may belong to another process, so the kill is only for
  // a child not yet reaped.
  if (!has_exited()) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(m_stdout_path, ignored);
  std::filesystem::remove(m_stderr_path, ignored);
}

void RunningVexa::send_signal(int signal) const { ::kill(m_pid, signal); }

bool RunningVexa::has_exited() {
  // A reaped child cannot be waited for again, so later calls answer from the stored status.
  if (m_status) return true;
  int status = 0;
  if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
    // A death by signal is reported as shells do: SIGINT, number 2, gives 130.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  return false;
}

Finished RunningVexa::wait(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(k_poll_interval);
  Finished finished;
  // Looks once more, so that a process ending during the last sleep keeps its real status.
  if (!has_exited()) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Setting a status also tells the destructor that the child is already reaped.
    m_status = -1;
  }
  finished.exit_status = *m_status;
  finished.stdout_text = read_file(m_stdout_path);
  finished.stderr_text = read_file(m_stderr_path);
  return finished;
}

std::string RunningVexa::stdout_so_far() const { return read_file(m_stdout_path); }

Finished run_vexa(const std::vector<std::string>& arguments, const std::filesystem::path& working_directory,
                  const std::map<std::string, std::string>& environment) {
  RunningVexa running(arguments, working_directory, environment);
  return running.wait();
}

int free_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose an unused port, which getsockname then writes back into the
  // address.
  address.sin_port = 0;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

std::optional<HttpAnswer> http_request(const std::string& method, const std::string& url, const std::string& body) {
  // The -w format puts a newline and the status after the body, so a body "ok" arrives as
  // "ok\n200".
  std::vector<std::string> argv{"curl", "-s", "--max-time", "10", "-X", method, "-w", "\n%{http_code}", url};
  if (!body.empty()) {
    argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", "@-"});
  }
  base::ChildOptions options;
  // Longer than curl's own limit of 10 seconds, so curl normally gives up first.
  options.timeout = std::chrono::seconds(20);
  auto result = base::run_child_process(argv, body, options);
  // Without its fail option curl exits with 0 for a 404 or 500 too, so those are returned as
  // answers.
  if (!result || result->exit_status != 0) return std::nullopt;
  // The last newline is the one added by -w, even when the body has newlines of its own.
  const auto newline = result->stdout_text.rfind('\n');
  HttpAnswer answer;
  answer.body = result->stdout_text.substr(0, newline);
  answer.status = std::stoi(result->stdout_text.substr(newline + 1));
  return answer;
}

std::optional<HttpAnswer> wait_for_answer(const std::string& url, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The limit is checked between requests, so one started just before the deadline can overrun it.
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto answer = http_request("GET", url)) return answer;
    std::this_thread::sleep_for(k_poll_interval);
  }
  return std::nullopt;
}

}  // namespace vexa::e2e

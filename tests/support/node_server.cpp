#include "support/node_server.h"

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

constexpr const char* k_node = "/usr/bin/node";

// The first line node writes, waiting at most until `deadline`; empty when none came.
std::string first_line(int descriptor, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char byte = 0;
  while (true) {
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

bool NodeServer::available() { return fs::exists(k_node); }

NodeServer::NodeServer(const std::string& script, const std::map<std::string, std::string>& files,
                       const std::vector<std::string>& arguments) {
  char pattern[] = "/tmp/vexa-node-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder for node");
  m_directory = pattern;
  // Node leaves when its input closes, so it never outlives a test process that died.
  std::ofstream(m_directory / "server.js") << "process.stdin.on('end', () => process.exit(0));\n"
                                           << "process.stdin.resume();\n"
                                           << script;
  for (const auto& [name, content] : files) std::ofstream(m_directory / name) << content;

  int output[2];
  int input[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    stop();
    throw std::runtime_error("no pipe for node");
  }
  if (::pipe2(input, O_CLOEXEC) != 0) {
    ::close(output[0]);
    ::close(output[1]);
    stop();
    throw std::runtime_error("no pipe for node");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  std::vector<std::string> words = {k_node, (m_directory / "server.js").string(), m_directory.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&m_pid, k_node, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  ::close(input[0]);
  m_input = input[1];
  if (spawned != 0) {
    ::close(output[0]);
    m_pid = 0;
    stop();
    throw std::runtime_error("node did not start");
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
    throw std::runtime_error("node named no port (it wrote '" + line + "')");
  }
}

NodeServer::~NodeServer() { stop(); }

void NodeServer::stop() {
  if (m_input >= 0) {
    ::close(m_input);
    m_input = -1;
  }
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

}  // namespace vexa::test_support

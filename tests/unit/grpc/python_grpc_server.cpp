#include "unit/grpc/python_grpc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vexa::grpc::testing {

namespace {

constexpr const char* k_python = "/usr/bin/python3";

// Generic handlers over raw bytes, so the server needs no generated code.
constexpr const char* k_server_script = R"(import os, sys, threading, time
from concurrent import futures
import grpc

threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()

def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7f) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)

def field(number, data):
    return varint(number << 3 | 2) + varint(len(data)) + data

def reply(text, point, count):
    return field(1, text) + field(2, point) + varint(3 << 3) + varint(count)

def unary(request, context):
    metadata = dict(context.invocation_metadata())
    if 'x-token' in metadata:
        context.send_initial_metadata((('x-seen', metadata['x-token']),))
    context.set_trailing_metadata((('x-trailer', 'python'),))
    return reply(b'python', request, 1)

def repeat(request, context):
    for count in range(1, 4):
        yield reply(b'repeat', request, count)

def chat(requests, context):
    count = 0
    for request in requests:
        count += 1
        yield reply(b'chat', request, count)

def vanish(request, context):
    yield reply(b'vanish', request, 1)
    time.sleep(0.3)
    os._exit(0)

handlers = {
    '/vexa.test.Echo/Unary': grpc.unary_unary_rpc_method_handler(unary),
    '/vexa.test.Echo/Repeat': grpc.unary_stream_rpc_method_handler(repeat),
    '/vexa.test.Echo/Chat': grpc.stream_stream_rpc_method_handler(chat),
    '/vexa.test.Echo/Vanish': grpc.unary_stream_rpc_method_handler(vanish),
}

class Handler(grpc.GenericRpcHandler):
    def service(self, details):
        return handlers.get(details.method)

server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
server.add_generic_rpc_handlers((Handler(),))
port = server.add_insecure_port('127.0.0.1:0')
server.start()
print(port, flush=True)
server.wait_for_termination()
)";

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

PythonGrpcServer::PythonGrpcServer() {
  char pattern[] = "/tmp/vexa-grpc-python-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder for python");
  m_directory = pattern;
  std::ofstream(m_directory / "server.py") << k_server_script;
  int output[2];
  int input[2];
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) {
    stop();
    throw std::runtime_error("no pipe for python");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  std::vector<std::string> words = {k_python, (m_directory / "server.py").string()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&m_pid, k_python, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  ::close(input[0]);
  m_input = input[1];
  if (spawned != 0) {
    ::close(output[0]);
    m_pid = 0;
    stop();
    throw std::runtime_error("python did not start");
  }
  const std::string line = first_line(output[0], std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ::close(output[0]);
  try {
    m_port = std::stoi(line);
  } catch (const std::exception&) {
    m_port = 0;
  }
  if (m_port == 0) {
    stop();
    throw std::runtime_error("python named no port (it wrote '" + line + "')");
  }
}

PythonGrpcServer::~PythonGrpcServer() { stop(); }

void PythonGrpcServer::stop() {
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
    std::filesystem::remove_all(m_directory, ignored);
    m_directory.clear();
  }
}

}  // namespace vexa::grpc::testing

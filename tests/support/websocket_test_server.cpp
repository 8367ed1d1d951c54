#include "support/websocket_test_server.h"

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

namespace vexa::test_support {

namespace fs = std::filesystem;

namespace {

constexpr const char* k_python = "/usr/bin/python3";

constexpr const char* k_server_script = R"PY(
import asyncio, json, os, socket, ssl, struct, sys
from http import HTTPStatus
import websockets

folder = sys.argv[1]

def refuse(path, headers):
    if path == "/refuse":
        return (HTTPStatus.FORBIDDEN, [("Content-Type", "text/plain")], b"forbidden")
    return None

def extra_headers(path, headers):
    if path == "/cookie":
        return [("Set-Cookie", "session=abc; Path=/")]
    return []

async def echo(ws):
    async for message in ws:
        await ws.send(message)

async def handler(ws):
    path = ws.path
    try:
        if path == "/echo" or path == "/cookie":
            await echo(ws)
        elif path == "/headers":
            await ws.send(json.dumps({k.lower(): v for k, v in ws.request_headers.raw_items()}))
            await echo(ws)
        elif path.startswith("/close/"):
            await ws.close(int(path.split("/")[2]), "bye")
        elif path.startswith("/close-after/"):
            message = await ws.recv()
            await ws.send(message)
            await ws.close(int(path.split("/")[2]), "bye")
        elif path == "/reset":
            await ws.recv()
            sock = ws.transport.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            ws.transport.abort()
        elif path == "/ping":
            waiter = await ws.ping(b"server")
            await waiter
            await ws.send("got pong")
            await echo(ws)
    except websockets.exceptions.ConnectionClosed:
        pass

async def main():
    context = None
    if os.path.exists(os.path.join(folder, "cert.pem")):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    server = await websockets.serve(handler, "127.0.0.1", 0, ssl=context, process_request=refuse,
                                    extra_headers=extra_headers, subprotocols=["chat", "superchat"],
                                    ping_interval=None, max_size=None)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    stopped = loop.create_future()
    def on_input():
        if not os.read(0, 1024):
            loop.remove_reader(0)
            stopped.set_result(None)
    loop.add_reader(0, on_input)
    await stopped

asyncio.run(main())
)PY";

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

bool WebSocketTestServer::available() {
  if (!fs::exists(k_python)) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execl(k_python, k_python, "-c", "import websockets", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

WebSocketTestServer::WebSocketTestServer(const std::string& certificate_pem, const std::string& private_key_pem) {
  char pattern[] = "/tmp/vexa-ws-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder for the WebSocket server");
  m_directory = pattern;
  std::ofstream(m_directory / "server.py") << k_server_script;
  if (!certificate_pem.empty()) {
    std::ofstream(m_directory / "cert.pem") << certificate_pem;
    std::ofstream(m_directory / "key.pem") << private_key_pem;
    m_secure = true;
  }
  int output[2];
  int input[2];
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) {
    stop();
    throw std::runtime_error("no pipe for the WebSocket server");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  std::vector<std::string> words = {k_python, (m_directory / "server.py").string(), m_directory.string()};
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
    throw std::runtime_error("the WebSocket server did not start");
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
    throw std::runtime_error("the WebSocket server named no port (it wrote '" + line + "')");
  }
}

WebSocketTestServer::~WebSocketTestServer() { stop(); }

std::string WebSocketTestServer::base_url() const {
  return std::string(m_secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_port);
}

void WebSocketTestServer::stop() {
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

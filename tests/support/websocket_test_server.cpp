/*
 * Runs a Python script as a child process that serves WebSocket connections, with TLS when a
 * certificate is given. python_settings turns the optional PEM pair into a script and its files,
 * ServerProcess starts them and reads back the port, and base_url joins that port with the scheme.
 * available() needs no server, so a test can ask it before constructing one.
 */
#include "support/websocket_test_server.h"

namespace vexa::test_support {

namespace {

constexpr const char* k_python = "/usr/bin/python3";

// Port 0 lets the system pick a free port, which is printed and flushed at once because the parent
// waits for that line. The close code comes from the path: "/close/1001" splits into "", "close"
// and "1001", and index 2 gives 1001. For /reset, a linger time of zero makes the abort send a
// reset instead of an orderly close. At the end of input the reader is removed before the future
// is set, as a second set_result would raise.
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

ServerProcessSettings python_settings(const std::string& certificate_pem, const std::string& private_key_pem) {
  ServerProcessSettings settings;
  settings.program = k_python;
  settings.name = "the WebSocket server";
  settings.script_name = "server.py";
  settings.script = k_server_script;
  // The script turns TLS on when it finds cert.pem in its folder, so these names must match the
  // ones it opens. Without a certificate the key is ignored.
  if (!certificate_pem.empty()) {
    settings.files = {{"cert.pem", certificate_pem}, {"key.pem", private_key_pem}};
  }
  return settings;
}

}  // namespace

bool WebSocketTestServer::available() { return program_accepts(k_python, "import websockets"); }

// A failed start throws while m_process is being built, so a constructed object has a server that
// already reported its port.
WebSocketTestServer::WebSocketTestServer(const std::string& certificate_pem, const std::string& private_key_pem)
    : m_secure(!certificate_pem.empty()), m_process(python_settings(certificate_pem, private_key_pem)) {}

WebSocketTestServer::~WebSocketTestServer() = default;

std::string WebSocketTestServer::base_url() const {
  return std::string(m_secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port());
}

}  // namespace vexa::test_support

/*
 * Runs a small Python gRPC server as a child process, so clients can be tested against a second
 * implementation. The script is held here as text and handed to ServerProcess through its
 * settings; m_process then owns the process and knows its port. The script builds replies by hand
 * from raw bytes, and prints its port once the server has started, so a port that can be read is
 * one that already accepts calls.
 */
#include "unit/grpc/python_grpc_server.h"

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

// The script must print nothing before the port. Its Vanish handler sleeps 0.3 seconds so the
// first reply can leave before os._exit ends the process; without that pause a client might see no
// reply at all.
test_support::ServerProcessSettings python_settings() {
  test_support::ServerProcessSettings settings;
  settings.program = k_python;
  settings.name = "python";
  settings.script_name = "server.py";
  settings.script = k_server_script;
  return settings;
}

}  // namespace

PythonGrpcServer::PythonGrpcServer() : m_process(python_settings()) {}

// Destroying m_process is what ends the server, so there is nothing further to do here.
PythonGrpcServer::~PythonGrpcServer() = default;

}  // namespace vexa::grpc::testing

#pragma once

#include <string>

#include "support/server_process.h"

namespace vexa::grpc::testing {

// The Echo service served by Debian's python3-grpcio, a peer not built from our code, on
// 127.0.0.1 and a free port. Unary answers "python" (sending "x-token" back as "x-seen" and the
// trailer "x-trailer: python"), Repeat three times, Chat once per message; Vanish sends one reply
// and then the whole server process exits, mid-stream. The destructor stops the process by its id;
// it also leaves by itself when its input closes.
class PythonGrpcServer {
 public:
  // Throws std::runtime_error when python does not start or names no port within ten seconds.
  PythonGrpcServer();
  ~PythonGrpcServer();
  PythonGrpcServer(const PythonGrpcServer&) = delete;
  PythonGrpcServer& operator=(const PythonGrpcServer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(m_process.port()); }

 private:
  test_support::ServerProcess m_process;
};

}  // namespace vexa::grpc::testing

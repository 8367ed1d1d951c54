// The Echo server of the gRPC tests on its own: prints its port, then serves until its standard
// input closes.
#include <iostream>
#include <string>

#include "unit/grpc/test_grpc_server.h"

int main() {
  vexa::grpc::testing::TestGrpcServer server;
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

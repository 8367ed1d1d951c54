#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace vexa::test_support {

// A Node.js program serving on 127.0.0.1, for tests that want a real peer. The script and the
// files are written to a fresh temporary folder; node runs as "node script.js FOLDER ARGS...",
// and the script prints the port it listens on as its first line of output. The destructor stops
// node (by its process id) and removes the folder; node also leaves by itself when its input
// closes, so a test process that dies leaves no server behind.
class NodeServer {
 public:
  // Throws std::runtime_error when node does not start or names no port within ten seconds.
  NodeServer(const std::string& script, const std::map<std::string, std::string>& files = {},
             const std::vector<std::string>& arguments = {});
  ~NodeServer();
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  static bool available();
  std::uint16_t port() const { return m_process.port(); }

 private:
  ServerProcess m_process;
};

}  // namespace vexa::test_support

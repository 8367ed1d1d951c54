/*
 * Fills in the settings that make the general ServerProcess run a test's script under node;
 * starting, port and stopping are left to that member.
 */
#include "support/node_server.h"

#include <filesystem>

namespace vexa::test_support {

namespace {

constexpr const char* k_node = "/usr/bin/node";

// Puts two lines ahead of the test's script, so node reports errors two lines further down than
// the test wrote them. The resume() is needed because a paused stdin never emits "end".
ServerProcessSettings node_settings(const std::string& script, const std::map<std::string, std::string>& files,
                                    const std::vector<std::string>& arguments) {
  ServerProcessSettings settings;
  settings.program = k_node;
  settings.name = "node";
  settings.script_name = "server.js";
  // Node leaves when its input closes, so it never outlives a test process that died.
  settings.script = "process.stdin.on('end', () => process.exit(0));\nprocess.stdin.resume();\n" + script;
  settings.files = files;
  settings.arguments = arguments;
  return settings;
}

}  // namespace

bool NodeServer::available() { return std::filesystem::exists(k_node); }

NodeServer::NodeServer(const std::string& script, const std::map<std::string, std::string>& files,
                       const std::vector<std::string>& arguments)
    : m_process(node_settings(script, files, arguments)) {}

NodeServer::~NodeServer() = default;

}  // namespace vexa::test_support

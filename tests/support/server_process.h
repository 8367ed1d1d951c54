#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vexa::test_support {

// A server program a test starts on 127.0.0.1: an interpreter running a script that prints the
// port it listens on as its first line. The script and the files are written to a fresh temporary
// folder; it runs as "PROGRAM FOLDER/SCRIPT FOLDER ARGUMENTS...". The script should leave when its
// standard input closes, so a test process that dies leaves no server behind; the destructor also
// stops it by its process id and removes the folder.
struct ServerProcessSettings {
  std::string program;
  // What messages call the server, such as "node" or "the WebSocket server".
  std::string name;
  std::string script_name;
  std::string script;
  std::map<std::string, std::string> files;
  std::vector<std::string> arguments;
};

class ServerProcess {
 public:
  // Throws std::runtime_error when the program does not start or names no port within ten seconds.
  explicit ServerProcess(ServerProcessSettings settings);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return m_port; }
  const std::filesystem::path& directory() const { return m_directory; }

 private:
  void stop();

  std::filesystem::path m_directory;
  pid_t m_pid = 0;
  // The write end of the server's input: closing it asks the server to leave.
  int m_input = -1;
  std::uint16_t m_port = 0;
};

// Whether the program runs "PROGRAM -c CODE" successfully, such as a Python import check.
bool program_accepts(const std::string& program, const std::string& code);

}  // namespace vexa::test_support

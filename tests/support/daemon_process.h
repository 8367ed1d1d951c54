#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vexa::test_support {

// A server program a test starts that does not announce its port (influxd, prometheus): its output
// goes to a log file, and it counts as started once `is_ready` answers true. It dies with the test
// process; the destructor stops it with SIGTERM, then SIGKILL after ten seconds.
class DaemonProcess {
 public:
  // `arguments` starts with the program's path. Throws std::runtime_error with the start of the log
  // when the program exits or is not ready within 30 seconds.
  DaemonProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log_path,
                const std::function<bool()>& is_ready);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

 private:
  void stop();

  pid_t m_pid = 0;
};

// Percent-escapes everything but letters, digits and "-_.", for a query or form value.
std::string percent_encode_value(const std::string& text);

}  // namespace vexa::test_support

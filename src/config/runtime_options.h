#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "base/nullable.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace vexa::config {

using Environment = std::map<std::string, std::string>;

// Options of the program run rather than of the test: read from flags and the environment only.
struct RuntimeOptions {
  base::NullString test_type;
  base::NullBool include_system_env_vars;
  base::NullString compatibility_mode = base::NullString::unset("extended");
  // The environment the script sees as __ENV.
  Environment env;
  base::NullBool no_thresholds;
  base::NullString summary_mode = base::NullString::unset("compact");
  base::NullString summary_export;
  // File that TLS session keys are written to (SSLKEYLOGFILE).
  base::NullString key_writer;
  base::NullString traces_output = base::NullString::unset("none");
  base::NullBool new_machine_readable_summary;
};

// The runtime flags of a command, declared on it in this order.
class RuntimeOptionFlags {
 public:
  enum class SystemEnvironment : std::uint8_t { excluded, included };
  explicit RuntimeOptionFlags(SystemEnvironment default_include_system_env_vars);

  void add_to(CLI::App& command);
  // Flags win over the environment; the environment fills what no flag gave.
  base::Result<RuntimeOptions> read(const Environment& environment) const;

 private:
  bool m_include_system_env_vars_default;
  std::string m_test_type;
  bool m_include_system_env_vars;
  std::string m_compatibility_mode = "extended";
  std::vector<std::string> m_env;
  bool m_no_thresholds = false;
  std::string m_summary_mode = "compact";
  std::string m_summary_export;
  std::string m_traces_output = "none";
  bool m_new_machine_readable_summary = false;
  std::map<std::string, CLI::Option*> m_options;

  bool given(const std::string& name) const;
};

}  // namespace vexa::config

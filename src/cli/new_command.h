#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"
#include "cli/global_state.h"
#include "cli/script_template.h"

namespace vexa::cli {

// The settings of one `new` run, from its flags.
struct NewScriptSettings {
  // --force: replace an existing file.
  bool overwrite_files = false;
  std::string template_type = "minimal";
  std::string project_id;
};

// The built-in templates, and template files read through the file system.
class TemplateManager {
 public:
  static base::Result<TemplateManager> create(base::FileSystem& file_system, std::string working_directory);
  // "minimal", "protocol" or "browser", or a path (holding "/") to a template file.
  base::Result<ScriptTemplate> get_template(const std::string& template_type) const;

 private:
  TemplateManager(base::FileSystem& file_system, std::string working_directory, ScriptTemplate minimal,
                  ScriptTemplate protocol, ScriptTemplate browser);

  base::FileSystem* m_file_system;
  std::string m_working_directory;
  ScriptTemplate m_minimal;
  ScriptTemplate m_protocol;
  ScriptTemplate m_browser;
};

// Writes a starter script to the argument (or "script.js") and says so on standard output.
base::Status run_new_command(GlobalState& state, const std::vector<std::string>& arguments,
                             const NewScriptSettings& settings);

}  // namespace vexa::cli

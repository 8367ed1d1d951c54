/*
 * Creates a starter script from a template, either one of three built-in ones or a file chosen by
 * path. The command resolves the target, checks whether it may be written, obtains the template
 * through the manager, fills it in and writes the result. Writing comes after every check, so an
 * error in the settings or the template leaves an existing script untouched. Relative paths, for
 * the target and for template files alike, are taken from the working directory in the state.
 */
#include "cli/new_command.h"

#include "base/message_format.h"
#include "cli/new_templates.h"

namespace vexa::cli {

namespace {

// With the directory "/work", "a.js" is resolved as "/work/a.js", while a path starting with "/"
// ignores the directory. Both are passed through clean_path.
std::string absolute_path(const std::string& working_directory, const std::string& path) {
  if (path.starts_with("/")) return base::clean_path(path);
  return base::clean_path(working_directory + "/" + path);
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TemplateManager::TemplateManager(base::FileSystem& file_system, std::string working_directory, ScriptTemplate minimal,
                                 ScriptTemplate protocol, ScriptTemplate browser)
    : m_file_system(&file_system),
      m_working_directory(std::move(working_directory)),
      m_minimal(std::move(minimal)),
      m_protocol(std::move(protocol)),
      m_browser(std::move(browser)) {}

// Parses all three built-in templates up front, so a broken one is reported even when another was
// asked for. This is the only way to get a manager, as the constructor is private and expects
// parsed templates.
base::Result<TemplateManager> TemplateManager::create(base::FileSystem& file_system, std::string working_directory) {
  auto minimal = ScriptTemplate::parse("minimal", k_minimal_template);
  if (!minimal) return base::fail(base::Error::wrap(minimal.error(), "failed to parse minimal template"));
  auto protocol = ScriptTemplate::parse("protocol", k_protocol_template);
  if (!protocol) return base::fail(base::Error::wrap(protocol.error(), "failed to parse protocol template"));
  auto browser = ScriptTemplate::parse("browser", k_browser_template);
  if (!browser) return base::fail(base::Error::wrap(browser.error(), "failed to parse browser template"));
  return TemplateManager(file_system, std::move(working_directory), std::move(*minimal), std::move(*protocol),
                         std::move(*browser));
}

// Built-in names are tried before paths, and the slash is what marks a path: "minimal" gives the
// built-in template, "./minimal" reads a file of that name.
base::Result<ScriptTemplate> TemplateManager::get_template(const std::string& template_type) const {
  if (template_type == "minimal") return m_minimal;
  if (template_type == "protocol") return m_protocol;
  if (template_type == "browser") return m_browser;
  if (template_type.find('/') != std::string::npos) {
    const std::string path = absolute_path(m_working_directory, template_type);
    auto text = m_file_system->read_file(path);
    if (!text) {
      return base::fail(
          base::Error::wrap(text.error(), base::format_message("failed to read template file %s", template_type)));
    }
    auto parsed = ScriptTemplate::parse(base_name(path), *text);
    if (!parsed) {
      return base::fail(
          base::Error::wrap(parsed.error(), base::format_message("failed to parse template file %s", template_type)));
    }
    return parsed;
  }
  // A bare name is never read as a file. The existence check only picks the more helpful message,
  // which for an existing "my.js" suggests "./my.js".
  if (m_file_system->exists(absolute_path(m_working_directory, template_type))) {
    return base::fail(
        base::format_message("invalid template type %q, did you mean ./%s?", template_type, template_type));
  }
  return base::fail(base::format_message("invalid template type %q", template_type));
}

base::Status run_new_command(GlobalState& state, const std::vector<std::string>& arguments,
                             const NewScriptSettings& settings) {
  const std::string target = arguments.empty() ? std::string("script.js") : arguments.front();
  auto working_directory = state.get_working_directory();
  if (!working_directory) return base::fail(working_directory.error());
  base::FileSystem& file_system = *state.file_system;
  const std::string target_path = absolute_path(*working_directory, target);

  auto existing = file_system.stat(target_path);
  // Not being found is the normal case for a new script. Any other stat error stops the command,
  // because it leaves unknown whether a file would be overwritten.
  if (!existing && !existing.error().is(base::ErrorKind::not_found)) return base::fail(existing.error());
  if (existing && !settings.overwrite_files) {
    return base::fail(base::format_message("%s already exists. Use the `--force` flag to overwrite it", target));
  }

  auto manager = TemplateManager::create(file_system, *working_directory);
  if (!manager) return base::fail(base::Error::wrap(manager.error(), "error initializing template manager"));
  auto script_template = manager->get_template(settings.template_type);
  if (!script_template) return base::fail(base::Error::wrap(script_template.error(), "error retrieving template"));
  // The template receives the target as the user typed it, or "script.js", not the resolved path.
  const std::string script = script_template->execute({.script_name = target, .project_id = settings.project_id});

  if (auto written = file_system.write_file(target_path, script); !written) return base::fail(written.error());
  state.stdout_writer->write(
      base::format_message("New script created: %s (%s template).\n", target, settings.template_type));
  return {};
}

}  // namespace vexa::cli

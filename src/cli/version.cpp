/*
 * Reports the program's version as one line of text, as the full text answer, or as a JSON object.
 * The helpers at the top supply commit, engine version, system and architecture to both forms, so
 * the two agree on them. The text forms build on each other, while the JSON form reads the same
 * constants directly and keeps its fields in insertion order.
 */
#include "cli/version.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "cli/build_info.h"
#include "js/engine/engine.h"

namespace vexa::cli {

namespace {

std::string_view operating_system() { return "linux"; }

// Settled at compile time from the compiler's target macros, so it names the build's target rather
// than the machine it runs on.
std::string_view architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

std::string runtime_version() { return fmt::format("V8 {}", js::engine_version()); }

std::string platform_text() { return fmt::format("{}, {}/{}", runtime_version(), operating_system(), architecture()); }

std::string_view commit() { return k_build_info.commit.empty() ? std::string_view("devel") : k_build_info.commit; }

}  // namespace

std::string version_details() {
  std::string_view version = k_version;
  // The constant carries a leading v that version_output writes itself; without this step its text
  // would read "vv2.0.0-rc1".
  if (version.starts_with('v')) version.remove_prefix(1);
  std::string commit_text(commit());
  if (k_build_info.dirty) commit_text += "-dirty";
  return fmt::format("{} (commit/{}, {})", version, commit_text, platform_text());
}

std::string version_output(const std::string& binary_name, const std::vector<base::Extension>& extensions) {
  std::string text = fmt::format("{} v{}\n", binary_name, version_details());
  if (!extensions.empty()) {
    text += "Extensions:\n";
    for (const auto& extension : extensions) text += "  " + extension.to_string() + "\n";
  }
  return text;
}

nlohmann::ordered_json version_json(const std::vector<base::Extension>& extensions) {
  nlohmann::ordered_json object;
  // Unlike the text form, this keeps the leading v, and a dirty build gets its own key instead of
  // a suffix on the commit.
  object["version"] = k_version;
  object["commit"] = commit();
  if (k_build_info.dirty) object["commit_dirty"] = true;
  if (!extensions.empty()) {
    // One entry per module path and version, listing its script imports and outputs.
    std::map<std::pair<std::string, std::string>, std::pair<std::vector<std::string>, std::vector<std::string>>>
        modules;
    for (const auto& extension : extensions) {
      // Indexing creates the entry at first sight, so a module registering two imports and one
      // output still gives one entry. The map also sorts the list by path, then version.
      auto& [imports, outputs] = modules[{extension.path, extension.version}];
      if (extension.type == base::ExtensionType::js) imports.push_back(extension.name);
      if (extension.type == base::ExtensionType::output) outputs.push_back(extension.name);
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [key, names] : modules) {
      nlohmann::ordered_json module;
      module["module"] = key.first;
      module["version"] = key.second;
      if (!names.first.empty()) module["imports"] = names.first;
      if (!names.second.empty()) module["outputs"] = names.second;
      list.push_back(std::move(module));
    }
    object["extensions"] = std::move(list);
  }
  object["runtime_version"] = runtime_version();
  object["os"] = operating_system();
  object["arch"] = architecture();
  return object;
}

}  // namespace vexa::cli

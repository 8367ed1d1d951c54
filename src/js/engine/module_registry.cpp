/*
 * Puts script modules from extensions into the shared extension registry, then lays them over the
 * built-in modules when a run collects what it can import.
 */
#include "js/engine/module_registry.h"

#include <stdexcept>

#include "base/extension_registry.h"
#include "base/message_format.h"

namespace vexa::js {

namespace {
constexpr std::string_view k_extension_prefix = "vexa/x/";
}

void register_module(const std::string& name, std::shared_ptr<Module> module) {
  if (!name.starts_with(k_extension_prefix)) {
    throw std::logic_error(base::format_message(
        "external module names must be prefixed with '%s', tried to register: %s", k_extension_prefix, name));
  }
  base::extension_registry().register_extension(
      {.name = name, .type = base::ExtensionType::js, .module = std::move(module)});
}

std::map<std::string, std::shared_ptr<Module>> host_modules(std::map<std::string, std::shared_ptr<Module>> built_in) {
  for (auto& [name, extension] : base::extension_registry().get(base::ExtensionType::js)) {
    // The pointer form of any_cast gives null when the entry holds another type, so such an entry
    // is skipped instead of throwing.
    if (const auto* module = std::any_cast<std::shared_ptr<Module>>(&extension.module)) built_in[name] = *module;
  }
  return built_in;
}

}  // namespace vexa::js

/*
 * Keeps the process-wide table of extensions and answers queries from it. Registration validates
 * the type, then inserts under the exclusive lock; lookups take the shared lock and hand out
 * copies, so callers work on their result without holding any lock. Misuse throws std::logic_error
 * rather than returning an error.
 */
#include "base/extension_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace vexa::base {

namespace {
bool known_type(ExtensionType type) {
  return type == ExtensionType::js || type == ExtensionType::output || type == ExtensionType::secret_source ||
         type == ExtensionType::subcommand;
}
}  // namespace

std::string extension_type_name(ExtensionType type) {
  switch (type) {
    case ExtensionType::js: return "js";
    case ExtensionType::output: return "output";
    case ExtensionType::secret_source: return "secret-source";
    case ExtensionType::subcommand: return "subcommand";
  }
  // An enum class does not convert to a number by itself, hence the cast; a value of 9 gives
  // "ExtensionType(9)".
  return fmt::format("ExtensionType({})", static_cast<int>(type));
}

std::string Extension::to_string() const {
  return fmt::format("{} {}, {} [{}]", path, version, name, extension_type_name(type));
}

void ExtensionRegistry::register_extension(Extension extension) {
  if (!known_type(extension.type)) {
    throw std::logic_error("unsupported extension type: " + extension_type_name(extension.type));
  }
  std::unique_lock lock(m_mutex);
  // Creates the inner map on the first registration of a type. The type check above keeps unknown
  // types from becoming keys.
  auto& by_name = m_extensions[extension.type];
  if (by_name.contains(extension.name)) throw std::logic_error("extension already registered: " + extension.name);
  // The key is its own copy, so it does not depend on the object that the same emplace call moves
  // from.
  std::string name = extension.name;
  by_name.emplace(std::move(name), std::move(extension));
}

std::map<std::string, Extension> ExtensionRegistry::get(ExtensionType type) const {
  if (!known_type(type)) throw std::logic_error("unsupported extension type: " + extension_type_name(type));
  std::shared_lock lock(m_mutex);
  // Uses find because operator[] could insert, which neither a const method nor a shared lock
  // allows.
  auto found = m_extensions.find(type);
  return found == m_extensions.end() ? std::map<std::string, Extension>{} : found->second;
}

std::vector<Extension> ExtensionRegistry::get_all() const {
  std::vector<Extension> all;
  {
    std::shared_lock lock(m_mutex);
    for (ExtensionType type : {ExtensionType::js, ExtensionType::output, ExtensionType::subcommand}) {
      auto found = m_extensions.find(type);
      if (found == m_extensions.end()) continue;
      for (const auto& [name, extension] : found->second) all.push_back(extension);
    }
  }
  // Sorts the copies after the lock is released, so registration is not held up by it.
  std::sort(all.begin(), all.end(), [](const Extension& left, const Extension& right) {
    return std::tie(left.path, left.name) < std::tie(right.path, right.name);
  });
  return all;
}

ExtensionRegistry& extension_registry() {
  // Built on the first call, and thread-safely, so code that runs during static initialisation can
  // register whatever the order of the translation units.
  static ExtensionRegistry registry;
  return registry;
}

}  // namespace vexa::base

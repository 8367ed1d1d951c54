#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vexa::base {

enum class ExtensionType : std::uint8_t { js = 1, output = 2, secret_source = 3, subcommand = 4 };

// "js", "output", "secret-source", "subcommand".
std::string extension_type_name(ExtensionType type);

// A component built into this program beside the core: a script module, an output, a secret
// source or a subcommand.
struct Extension {
  std::string name;
  // The module path and version of the component that supplies it; empty when unknown.
  std::string path;
  std::string version;
  ExtensionType type = ExtensionType::js;
  // What was registered: a script module, or the constructor of an output, source or command.
  std::any module;

  // "path version, name [type]".
  std::string to_string() const;
};

// Process-wide table of extensions, keyed by type then name; filled while the program starts.
class ExtensionRegistry {
 public:
  // A duplicate name within a type, or an unknown type, is a programming error.
  void register_extension(Extension extension);
  std::map<std::string, Extension> get(ExtensionType type) const;
  // The "js", "output" and "subcommand" extensions, sorted by path, then name.
  std::vector<Extension> get_all() const;

 private:
  mutable std::shared_mutex m_mutex;
  std::map<ExtensionType, std::map<std::string, Extension>> m_extensions;
};

ExtensionRegistry& extension_registry();

}  // namespace vexa::base

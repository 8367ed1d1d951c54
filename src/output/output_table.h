#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/extension_registry.h"
#include "output/output.h"
#include "output/params.h"

namespace vexa::output {

// Builds an output from its parameters; also what an output extension registers.
using Constructor = std::function<base::Result<std::shared_ptr<Output>>(const Params& params)>;

// Every built-in output name, in the order of the usage report's list; "summary" has no constructor.
std::span<const std::string_view> builtin_output_names();
bool is_builtin_output_name(std::string_view name);

// Output names to their constructors, matched exactly.
class OutputTable {
 public:
  // The built-in names with the constructors this build has; a built-in name without one fails
  // to construct with a "not available in this version" error, and the removed outputs fail
  // naming their replacement. Then every output extension of the registry; an extension that
  // takes a built-in name or does not hold a Constructor is an error.
  static base::Result<OutputTable> make(std::map<std::string, Constructor> implemented_builtins,
                                        const base::ExtensionRegistry& registry);

  // Null when the name is unknown.
  const Constructor* find(std::string_view name) const;
  // The names offered to users: every name but the removed "kafka" and "datadog", sorted.
  std::vector<std::string> available_names() const;

 private:
  std::map<std::string, Constructor, std::less<>> m_constructors;
};

}  // namespace vexa::output

/*
 * Builds the table that maps output names to constructors and answers lookups in it. Names that
 * cannot be constructed still get an entry, whose constructor returns an explanatory error, so a
 * user asking for one learns more than that the name is unknown. The table is filled in layers:
 * removed and unavailable names first, then the implemented built-ins that replace them, and
 * extensions last, which may not replace anything.
 */
#include "output/output_table.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/message_format.h"

namespace vexa::output {

namespace {

// Also lists names whose outputs are removed or unavailable, which keeps extensions from taking
// them.
constexpr std::array<std::string_view, 12> k_builtin_output_names = {
    "cloud",         "csv",     "datadog", "experimental-prometheus-rw", "influxdb",
    "json",          "kafka",   "statsd",  "experimental-opentelemetry", "opentelemetry",
    "web-dashboard", "summary",
};

// Outputs that were taken out of the program; each has an extension that took over.
struct RemovedOutput {
  // These views point at string literals, so copies of the struct stay valid for the whole run.
  std::string_view name;
  std::string_view deprecated_in;
  std::string_view removed_in;
  std::string_view replacement;
};
constexpr std::array k_removed_outputs = {
    RemovedOutput{"kafka", "v0.32.0", "v0.34.0", "output-kafka"},
    RemovedOutput{"datadog", "v0.32.0", "v0.34.0", "output-statsd"},
    RemovedOutput{"statsd", "v0.47.0", "v0.55.0", "output-statsd"},
};

// Built-in names whose outputs this version does not have; asking for one is a clear error.
constexpr std::array<std::string_view, 6> k_unavailable_builtins = {
    "cloud", "influxdb", "experimental-prometheus-rw", "opentelemetry", "experimental-opentelemetry", "web-dashboard",
};

Constructor removed_output_constructor(const RemovedOutput& removed) {
  return [removed](const Params&) -> base::Result<std::shared_ptr<Output>> {
    return base::fail(base::format_message(
        "the %s output was deprecated in vexa %s and removed in vexa %s, please use the %s output extension instead",
        removed.name, removed.deprecated_in, removed.removed_in, removed.replacement));
  };
}

// The name is copied into the closure because the constructor outlives this call.
Constructor unavailable_output_constructor(std::string_view name) {
  return [name = std::string(name)](const Params&) -> base::Result<std::shared_ptr<Output>> {
    return base::fail(base::format_message("the %s output is not available in this version of vexa", name));
  };
}

// The old name of an output that became stable: the same output, after a warning.
Constructor graduated_output_constructor(std::string_view old_name, std::string_view new_name, Constructor stable) {
  return [old_name = std::string(old_name), new_name = std::string(new_name),
          stable = std::move(stable)](const Params& params) -> base::Result<std::shared_ptr<Output>> {
    params.logger->warning(base::format_message(
        "OpenTelemetry output has been graduated as a stable output.You can now use just %q instead of %q. "
        "The experimental version will be removed in future versions.",
        new_name, old_name));
    // The parameters pass through unchanged, so output_type still holds the name the user asked
    // for.
    return stable(params);
  };
}

}  // namespace

std::span<const std::string_view> builtin_output_names() { return k_builtin_output_names; }

bool is_builtin_output_name(std::string_view name) {
  return std::ranges::find(k_builtin_output_names, name) != k_builtin_output_names.end();
}

base::Result<OutputTable> OutputTable::make(std::map<std::string, Constructor> implemented_builtins,
                                            const base::ExtensionRegistry& registry) {
  OutputTable table;
  for (const auto& removed : k_removed_outputs)
    table.m_constructors[std::string(removed.name)] = removed_output_constructor(removed);
  for (std::string_view name : k_unavailable_builtins) {
    table.m_constructors[std::string(name)] = unavailable_output_constructor(name);
  }
  for (auto& [name, constructor] : implemented_builtins) {
    // "summary" is in the built-in list but may not have a constructor, so it is refused like an
    // unknown name.
    if (!is_builtin_output_name(name) || name == "summary") {
      throw std::logic_error("not a built-in output name: " + name);
    }
    // Only the constructor is moved out; the key stays in the map, so the contains() checks below
    // still work.
    table.m_constructors[name] = std::move(constructor);
  }
  // An implementation given explicitly for the experimental name wins over this alias.
  if (implemented_builtins.contains("opentelemetry") && !implemented_builtins.contains("experimental-opentelemetry")) {
    table.m_constructors["experimental-opentelemetry"] = graduated_output_constructor(
        "experimental-opentelemetry", "opentelemetry", table.m_constructors.at("opentelemetry"));
  }
  for (const auto& [name, extension] : registry.get(base::ExtensionType::output)) {
    // The list is checked as well as the table because "summary" has no table entry to collide
    // with.
    if (is_builtin_output_name(name) || table.m_constructors.contains(name)) {
      return base::fail(
          base::format_message("invalid output extension %s, built-in output with the same type already exists", name));
    }
    // The pointer form of any_cast gives null on a mismatch instead of throwing. The type must
    // match exactly: a bare lambda stored in the module is refused, even if it could convert to a
    // Constructor.
    const auto* constructor = std::any_cast<Constructor>(&extension.module);
    if (constructor == nullptr) {
      return base::fail(base::format_message("unexpected output extension type %T", extension.module.type().name()));
    }
    table.m_constructors[name] = *constructor;
  }
  return table;
}

const Constructor* OutputTable::find(std::string_view name) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  // The returned pointer refers into the table and must not outlive it.
  const auto found = m_constructors.find(name);
  return found == m_constructors.end() ? nullptr : &found->second;
}

std::vector<std::string> OutputTable::available_names() const {
  std::vector<std::string> names;
  for (const auto& [name, constructor] : m_constructors) {
    if (name != "kafka" && name != "datadog") names.push_back(name);
  }
  return names;  // the map keeps them sorted
}

}  // namespace vexa::output

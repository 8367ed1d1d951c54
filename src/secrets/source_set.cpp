/*
 * Turns the command line's source configurations into a map from source name to source. Each value
 * has the form "type=items": the type picks a constructor, the items "name" and "default" are
 * handled here, and the rest goes to that constructor. Constructors come from the built-in table,
 * extended by the registry. The first value that fails ends the build, and no set is returned.
 */
#include "secrets/source_set.h"

#include <algorithm>
#include <any>
#include <cctype>
#include <string_view>
#include <utility>

#include "base/message_format.h"
#include "secrets/config_items.h"
#include "secrets/file_source.h"
#include "secrets/mock_source.h"
#include "secrets/url_source.h"

namespace vexa::secrets {

namespace {

// An empty value counts as blank too, since all_of is true for an empty range. The unsigned char
// parameter matters: isspace is undefined for negative values.
bool is_blank(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char character) { return std::isspace(character) != 0; });
}

// What the items of one value say besides the source's own configuration.
struct SourceItems {
  std::string name;
  bool is_default = false;
  std::string config_argument;
};

// Separates the items meant for the set from those meant for the source, keeping the order of the
// rest. For "name=a,default,x=1,y=2" it gives the name "a", the default flag and the argument
// "x=1,y=2". A later "name" item replaces an earlier one.
SourceItems split_items(std::string_view configuration) {
  SourceItems items;
  std::vector<std::string_view> rest;
  for (std::string_view item : split_config_items(configuration)) {
    const std::size_t equals = item.find('=');
    if (item == "default") {
      items.is_default = true;
    } else if (equals != std::string_view::npos && item.substr(0, equals) == "name") {
      items.name = std::string(item.substr(equals + 1));
    } else {
      rest.push_back(item);
    }
  }
  for (std::size_t index = 0; index < rest.size(); ++index) {
    if (index > 0) items.config_argument += ',';
    items.config_argument += rest[index];
  }
  return items;
}

// Keys whose values never hold a secret.
constexpr std::string_view k_plain_keys[] = {
    "name",         "filename",   "urlTemplate",  "method",       "config",
    "timeout",      "maxRetries", "retryBackoff", "responsePath", "requestsPerMinuteLimit",
    "requestsBurst"};

// A --secret-source value as error messages show it: the value of every item whose key is not known
// to be harmless (a header's credentials, a mock secret) is masked, since the messages are logged.
std::string shown_configuration(std::string_view value) {
  const std::size_t equals = value.find('=');
  // With no "=" there is only a type and no items to mask.
  if (equals == std::string_view::npos) return std::string(value);
  std::string shown(value.substr(0, equals + 1));
  bool first = true;
  for (std::string_view item : split_config_items(value.substr(equals + 1))) {
    if (!first) shown += ',';
    first = false;
    const std::size_t item_equals = item.find('=');
    const std::string_view key = item.substr(0, item_equals);
    // For example, "mock=a=1,name=x" is shown as "mock=a=***,name=x". An item without "=" has no
    // value part and is shown whole.
    const bool plain = item_equals == std::string_view::npos ||
                       std::find(std::begin(k_plain_keys), std::end(k_plain_keys), key) != std::end(k_plain_keys);
    shown += plain ? std::string(item) : std::string(key) + "=***";
  }
  return shown;
}

}  // namespace

std::map<std::string, SourceConstructor> builtin_source_constructors() {
  return {
      {"file", &make_file_source},
      {"mock", &make_mock_source},
      {"url", [](const SourceParams& params) { return make_url_source(params); }},
  };
}

base::Result<std::map<std::string, SourceConstructor>> source_constructors(const base::ExtensionRegistry& registry) {
  auto constructors = builtin_source_constructors();
  for (const auto& [name, extension] : registry.get(base::ExtensionType::secret_source)) {
    // The pointer form of any_cast gives null on a mismatch instead of throwing. The stored type
    // must be exactly SourceConstructor; a bare lambda or function pointer would not match.
    const auto* constructor = std::any_cast<SourceConstructor>(&extension.module);
    if (constructor == nullptr) {
      return base::fail(
          base::format_message("unexpected secret source extension type %T", extension.module.type().name()));
    }
    // An extension registered under a built-in type's name replaces the built-in one.
    constructors[name] = *constructor;
  }
  return constructors;
}

base::Result<SourceSet> build_source_set(const std::vector<std::string>& values, const SourceParams& params,
                                         const std::map<std::string, SourceConstructor>& constructors) {
  SourceSet sources;
  for (const std::string& value : values) {
    if (is_blank(value)) {
      return base::fail(base::format_message("couldn't parse secret source configuration %q", value));
    }
    const std::size_t equals = value.find('=');
    const std::string type = value.substr(0, equals);
    // A value with no "=" is a bare type: substr with npos above takes it whole, and its
    // configuration is empty.
    const std::string configuration = equals == std::string::npos ? std::string() : value.substr(equals + 1);
    const auto constructor = constructors.find(type);
    if (constructor == constructors.end()) {
      return base::fail(
          base::format_message("no secret source for type %q for configuration %q", type, shown_configuration(value)));
    }
    SourceItems items = split_items(configuration);
    // Each source gets its own copy, so one value's argument never carries over to the next.
    SourceParams source_params = params;
    source_params.config_argument = items.config_argument;
    auto source = constructor->second(source_params);
    if (!source) return base::fail(std::move(source.error()));

    // An unnamed source goes by its type, so two unnamed sources of one type collide in the check
    // below.
    const std::string name = items.name.empty() ? type : items.name;
    if (sources.contains(name)) {
      return base::fail(base::format_message("secret source for name %q already registered before configuration %q",
                                             name, shown_configuration(value)));
    }
    sources[name] = *source;
    if (items.is_default) {
      // A source explicitly named "default" occupies the same entry, so it conflicts here as well.
      if (sources.contains("default")) {
        return base::fail(
            base::format_message("can't have two secret sources that are default ones, second one was %q", items.name));
      }
      sources["default"] = *source;
    }
  }
  // A lone source without the "default" item becomes the default anyway. The right side is
  // evaluated first, so begin() still means that source even when "default" then sorts ahead of
  // its name.
  if (sources.size() == 1) sources["default"] = sources.begin()->second;
  return sources;
}

}  // namespace vexa::secrets

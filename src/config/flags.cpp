/*
 * Wraps CLI11's option calls so that each helper binds a flag to a variable owned by the caller
 * and fixes its help type and its rule for repeats. Text and boolean flags keep the last value
 * given, list flags keep them all. The variable must outlive the parse, which writes into it.
 */
#include "config/flags.h"

#include <CLI/CLI.hpp>

namespace vexa::config {

CLI::Option* add_text_flag(CLI::App& app, const std::string& names, std::string& target, const std::string& description,
                           const std::string& default_text) {
  auto* option = app.add_option(names, target, description)->type_name("string")->take_last();
  // This sets help text only; without the flag, the target keeps its initial value.
  if (!default_text.empty()) option->default_str("\"" + default_text + "\"");
  return option;
}

CLI::Option* add_text_list_flag(CLI::App& app, const std::string& names, std::vector<std::string>& target,
                                const std::string& description) {
  // Each occurrence takes exactly one word, so in "--tag a=1 script.js" the second word stays free
  // for a positional argument.
  return app.add_option(names, target, description)
      ->type_name("stringArray")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CLI::Option* add_bool_flag(CLI::App& app, const std::string& names, bool& target, const std::string& description) {
  return app.add_flag(names, target, description)->type_name("")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* add_typed_flag(CLI::App& app, const std::string& names, std::string& target, const std::string& type_name,
                            const std::string& description, const std::string& default_text) {
  auto* option = app.add_option(names, target, description)->type_name(type_name)->take_last();
  if (!default_text.empty()) option->default_str(default_text);
  return option;
}

CLI::Option* add_optional_value_flag(CLI::App& app, const std::string& names, std::string& target,
                                     const std::string& value_when_alone, const std::string& description) {
  return app.add_flag(names + "{" + value_when_alone + "}", target, description)->type_name("string")->take_last();
}

bool option_given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

bool flag_given(const CLI::App& app, const std::string& long_name) {
  for (const CLI::Option* option : app.get_options()) {
    for (const auto& name : option->get_lnames()) {
      // CLI11 stores long names without dashes, so pass "vus", not "--vus"; an unknown name also
      // yields false.
      if (name == long_name) return option->count() > 0;
    }
  }
  return false;
}

}  // namespace vexa::config

#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace vexa::config {

// Flags are declared through these helpers so that help can show each one's type and default
// the same way: "-a, --address string   address for the REST API server (default "localhost:6565")".
// `names` are CLI11 names such as "-a,--address"; the default text is what help shows.
CLI::Option* add_text_flag(CLI::App& app, const std::string& names, std::string& target, const std::string& description,
                           const std::string& default_text);
CLI::Option* add_text_list_flag(CLI::App& app, const std::string& names, std::vector<std::string>& target,
                                const std::string& description);
CLI::Option* add_bool_flag(CLI::App& app, const std::string& names, bool& target, const std::string& description);
// A flag read as text but shown in help with its own type, such as "int" or "duration".
CLI::Option* add_typed_flag(CLI::App& app, const std::string& names, std::string& target, const std::string& type_name,
                            const std::string& description, const std::string& default_text);
// A flag that may stand alone (taking `value_when_alone`) or carry "=value"; it never takes the next word.
CLI::Option* add_optional_value_flag(CLI::App& app, const std::string& names, std::string& target,
                                     const std::string& value_when_alone, const std::string& description);

// Whether the option was given on the command line.
bool option_given(const CLI::Option* option);

// Whether the user gave the flag on the command line.
bool flag_given(const CLI::App& app, const std::string& long_name);

}  // namespace vexa::config

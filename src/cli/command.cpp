/*
 * Provides a placeholder action that fails with the command's name, and the check of a positional
 * argument count against a command's rule. Both report through a returned status and print nothing
 * themselves.
 */
#include "cli/command.h"

#include "base/message_format.h"

namespace vexa::cli {

CommandAction not_implemented_action(std::string command_path) {
  // The path is captured by value, so the action stays valid after this function returns.
  return [command_path](GlobalState&, const std::vector<std::string>&) -> base::Status {
    return base::fail(
        base::format_message("the %q command is not implemented yet in this version of vexa", command_path));
  };
}

base::Status check_arguments(ArgumentRule rule, const std::vector<std::string>& arguments) {
  const auto received = arguments.size();
  switch (rule) {
    case ArgumentRule::any: return {};
    case ArgumentRule::none:
      if (received == 0) return {};
      // The expected count is passed in as a value: two arguments here give "accepts 0 arg(s),
      // received 2".
      return base::fail(base::format_message("accepts %d arg(s), received %d", 0, received));
    case ArgumentRule::at_most_one:
      if (received <= 1) return {};
      return base::fail(base::format_message("accepts at most %d arg(s), received %d", 1, received));
    case ArgumentRule::exactly_one:
      if (received == 1) return {};
      return base::fail(base::format_message("accepts %d arg(s), received %d", 1, received));
    case ArgumentRule::exactly_one_script:
      if (received == 1) return {};
      return base::fail(
          base::format_message("accepts %d arg(s), received %d: %s", 1, received,
                               "arg should either be \"-\", if reading script from stdin, or a path to a script file"));
  }
  return {};
}

}  // namespace vexa::cli
